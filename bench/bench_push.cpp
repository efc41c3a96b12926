// Pushing a file to the simulated watch: adb_push (trace on, scanned for
// progress) against a plain `adb push` of the same file, as a wall-time
// ratio; and the trace scanning's share per MiB.
// Usage: build/bench/bench_push [MiB]
#include "adb/adb_push.h"
#include "adb/adb_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/chrome_exec.h"
#include "sim_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::atoll(argv[1]) : 100;
    TempDataHome home;
    FakeProgramFolder folder;
    // With set_program_folder, the program's fallback path program_folder()/adb resolves to this
    // link to the system adb.
    QFile::link("/usr/bin/adb", folder.path() + "/adb");
    set_program_folder(folder.path());
    PrivateAdbServer adb;
    if (!adb.running()) {
        std::fprintf(stderr, "another adb server is running; stop it first\n");
        return 1;
    }
    SimWatch watch;
    watch.plug(adb);
    int callbacks = 0;
    // Every page script emitted during the run is counted. The count is printed as the number of
    // progress calls.
    set_chrome_sink([&](const QString &) { ++callbacks; });

    QTemporaryDir dir;
    const QString file = dir.path() + "/fw.zip";
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        // Writing a 1 MiB block mib times makes the file exactly mib << 20 bytes, the same total
        // passed to adb_push.
        const QByteArray block(1 << 20, 'x');
        for (qint64 i = 0; i < mib; ++i)
            f.write(block);
    }
    std::vector<double> ours, plain, traced;
    QProcessEnvironment trace;
    trace.insert("ADB_TRACE", "transport rwx");
    QElapsedTimer t;
    // Each round times three pushes in turn: adb_push, a plain adb push, and an adb push with the
    // same trace variable adb_push sets. This separates the trace's own cost from the scanning.
    for (int round = 0; round < 5; ++round) {
        t.start();
        if (!adb_push(watch.serial(), file, "/sdcard/qorvupdate.zip", mib << 20))
            return 1;
        ours.push_back(t.nsecsElapsed() / 1e9);
        t.start();
        adb.adb({"-s", watch.serial(), "push", file, "/sdcard/qorvupdate.zip"});
        plain.push_back(t.nsecsElapsed() / 1e9);
        t.start();
        adb.adb({"-s", watch.serial(), "push", file, "/sdcard/qorvupdate.zip"}, nullptr, trace);
        traced.push_back(t.nsecsElapsed() / 1e9);
    }
    std::sort(traced.begin(), traced.end());
    std::sort(ours.begin(), ours.end());
    std::sort(plain.begin(), plain.end());
    // With five sorted samples, index 2 is the median.
    const double o = ours[2], p = plain[2];
    const double tr = traced[2];
    // (o - tr) is the time adb_push spends beyond an equally traced adb push, per MiB in
    // milliseconds. For example, o = 2.10 s, tr = 2.00 s and 100 MiB give 1.00 ms/MiB.
    std::printf("push of %lld MiB: adb_push %.2f s, plain adb push %.2f s, ratio %.3f; the same adb push with the"
                " trace on %.2f s (adb's own share %.3f); scanning %.2f ms/MiB (median of 5; %d progress calls)\n",
                mib, o, p, o / p, tr, tr / p, (o - tr) * 1000 / mib, callbacks);
    // The sink is cleared before `callbacks`, which it captures by reference, goes out of scope.
    set_chrome_sink(nullptr);
    return 0;
}
