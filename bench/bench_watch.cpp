// The device check with Debian's adb server and a simulated watch:
//  - a check that finds nothing changed, against a bare `adb devices` run
//    (the one process it must cost), as a ratio of medians;
//  - how long the probe of a newly connected watch takes, which with the
//    5-second timer bounds the wait from plugging to on_watch_plugged.
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/chrome_exec.h"
#include "sim_support.h"
#include "watch/current_device.h"
#include "watch/detection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    TempDataHome home;
    FakeProgramFolder folder;
    QFile::link("/usr/bin/adb", folder.path() + "/adb");
    set_program_folder(folder.path());
    PrivateAdbServer adb;
    if (!adb.running()) {
        std::fprintf(stderr, "another adb server is running; stop it first\n");
        return 1;
    }
    QStringList scripts;
    set_chrome_sink([&](const QString &s) { scripts << s; });

    SimWatch watch;
    QElapsedTimer t;
    watch.plug(adb);
    t.start();
    adb_hot_check();
    const double probe_ms = t.nsecsElapsed() / 1e6;
    if (!scripts.contains(script_call("on_watch_plugged", {watch.serial()}))) {
        std::fprintf(stderr, "the watch was not found: %s\n", qPrintable(scripts.join(' ')));
        return 1;
    }

    std::vector<double> check_ms, bare_ms;
    for (int i = 0; i < rounds; ++i) {
        t.restart();
        adb_hot_check();
        check_ms.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        adb.adb({"devices"});
        bare_ms.push_back(t.nsecsElapsed() / 1e6);
    }
    const double c = median(check_ms), b = median(bare_ms);
    std::printf("unchanged check: %.2f ms, bare adb devices: %.2f ms, ratio %.2f (median of %d)\n", c, b, c / b, rounds);
    std::printf("probe of a new watch: %.1f ms; plug to on_watch_plugged at most 5000 + %.1f ms\n", probe_ms, probe_ms);
    set_chrome_sink(nullptr);
    return 0;
}
