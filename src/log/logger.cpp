/*
 * Writes log lines to tarnpc.log in the data folder, opening, appending and closing once per line
 * under the logger's mutex. format_log_line builds each line from a local time stamp with
 * milliseconds, a level tag, and the UTF-8 message ending in CR LF. WriteLog drops lines below
 * MinLogLevel first. It writes a UTF-8 byte order mark ahead of the first line of an empty file.
 */
#include "log/logger.h"

#include "platform/paths.h"

#include <QFile>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int> MinLogLevel{1};
TLogger Logger;

namespace {

const char *level_tag(int level)
{
    switch (level) {
    case 0: return "[Debug] ";
    case 1: return "[Info] ";
    case 2: return "[Warning] ";
    case 3: return "[Error] ";
    // Levels outside 0 to 3 get no tag at all.
    default: return "";
    }
}

void append_two_digits(QByteArray &out, int v)
{
    // This assumes 0 to 99; for example, 5 gives "05".
    out.append(char('0' + v / 10));
    out.append(char('0' + v % 10));
}

bool write_all(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            // A write interrupted by a signal is retried. A short write continues from where it
            // stopped.
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

QByteArray format_log_line(const QString &message, int level)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // For example, a tv_nsec of 45678901 gives ms = 45, which is written as "0" followed by "45",
    // giving ".045".
    const int ms = int(now.tv_nsec / 1000000);

    QByteArray line;
    line.reserve(24 + message.size() * 3);
    append_two_digits(line, local.tm_hour);
    line.append(':');
    append_two_digits(line, local.tm_min);
    line.append(':');
    append_two_digits(line, local.tm_sec);
    line.append('.');
    line.append(char('0' + ms / 100));
    append_two_digits(line, ms % 100);
    line.append(' ');
    line.append(level_tag(level));
    line.append(message.toUtf8());
    line.append("\r\n");
    return line;
}

bool TLogger::WriteLog(const QString &Log, int LogLevel)
{
    std::lock_guard<std::mutex> lock(FCSLock);
    // Checked before anything else: a dropped Debug line must not even
    // resolve (and so create) the data folder.
    if (LogLevel < MinLogLevel.load())
        return true;

    QByteArray path;
    try {
        // get_data_folder may throw IoError. The line is then reported as not written instead of
        // letting the exception escape.
        path = QFile::encodeName(get_data_folder() + "/tarnpc.log");
    } catch (const IoError &) {
        return false;
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    QByteArray bytes;
    struct stat st{};
    // fstat runs on the descriptor just opened, so the size checked belongs to the same file that
    // is appended to.
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        bytes = "\xEF\xBB\xBF";
    bytes += format_log_line(Log, LogLevel);
    // One write call for mark and line, so a reader never sees half a line
    // start without its mark.
    const bool ok = write_all(fd, bytes.constData(), bytes.size());
    // close runs even after a failed write. The result is false if either step failed.
    return ::close(fd) == 0 && ok;
}

bool TLogger::WriteLogF(int LogLevel, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The format follows QString::vasprintf's printf rules, and the arguments must match it.
    const QString text = QString::vasprintf(format, args);
    va_end(args);
    return WriteLog(text, LogLevel);
}

void debug_lines(const QStringList &lines)
{
    for (const QString &line : lines)
        Logger.debug(line);
}
