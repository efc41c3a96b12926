// One log line (open, append, close, under the lock, with the time stamp)
// against the bare minimum: the same bytes appended with open/write/close.
// Rounds alternate so that machine noise hits both sides alike; the figure
// to read is the ratio of the medians.
#include "log/logger.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double per_line_us(Clock::time_point start, int lines)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / lines;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int lines = 2000;
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    const QString message = QStringLiteral("<List of devices attached");
    const QByteArray raw = format_log_line(message, 1);
    const QByteArray raw_path = QFile::encodeName(home.path() + "/raw.log");

    std::vector<double> logger_us, posix_us;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        for (int i = 0; i < lines; ++i)
            Logger.info(message);
        logger_us.push_back(per_line_us(t, lines));

        t = Clock::now();
        for (int i = 0; i < lines; ++i) {
            const int fd = ::open(raw_path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, raw.constData(), size_t(raw.size())) != raw.size())
                return 1;
            ::close(fd);
        }
        posix_us.push_back(per_line_us(t, lines));
    }
    const double l = median(logger_us), p = median(posix_us);
    std::printf("log line: logger %.2f us, plain POSIX %.2f us, ratio %.2f (median of %d rounds of %d lines)\n",
                l, p, l / p, rounds, lines);
    return 0;
}
