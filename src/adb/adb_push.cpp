/*
 * Runs `adb push` as a child process with adb's transport trace turned on, and turns that trace
 * into progress reports for the page. adb_push first claims the adb_pushing flag, then starts the
 * child and spins a local event loop so the window's events keep being handled. Each chunk of
 * merged output goes to a TraceScanner, which counts " DATA" lines, converts the count to bytes
 * and a percentage with push_percent, and sends on_adb_push_progress_change through ChromeExec.
 * Once the child ends, the rest of the output is scanned. The push succeeds only on a normal exit
 * with code 0 and no error text in the trace.
 */
#include "adb/adb_push.h"

#include "adb/adb_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/chrome_exec.h"

#include <QEventLoop>
#include <QProcess>

namespace {

// Scans the trace line by line, so a marker cut in two by the pipe is still
// seen once whole.
class TraceScanner {
public:
    explicit TraceScanner(qint64 total) : total_(total) {}

    // Only complete lines are scanned. A tail without a line break waits in partial_ for the next
    // call, unless at_end is set, in which case the whole buffer is taken.
    void feed(const QByteArray &bytes, bool at_end)
    {
        Logger.debug(QStringLiteral("begin read"));
        Logger.debug(QString::number(bytes.size()) + "/4096");
        partial_ += bytes;
        qsizetype end = partial_.lastIndexOf('\n');
        // At the end, a last line without a break is still scanned. An empty buffer gives end =
        // -1, so the call returns without scanning.
        if (at_end)
            end = partial_.size() - 1;
        if (end < 0) {
            Logger.debug(QStringLiteral("read end"));
            return;
        }
        const QString text = QString::fromUtf8(partial_.left(end + 1));
        partial_.remove(0, end + 1);
        Logger.debug(text);
        const int packets = count_occurrences(QStringLiteral(" DATA"), text);
        if (packets > 0) {
            // The running total grows by a fixed 65540 for each " DATA" occurrence. With total =
            // 1048576, 16 packets give 1048640 bytes and 100 percent, and 17 packets give 106
            // percent, because the percentage is not capped.
            sent_ += 65540LL * packets;
            Logger.debug(QStringLiteral("update chrome"));
            ChromeExec(script_call(QStringLiteral("on_adb_push_progress_change"),
                                   {QString::number(push_percent(sent_, total_))}));
        }
        Logger.debug("percent =" + QString::number(push_percent(sent_, total_)));
        // The failure flag is sticky: once set, it stays true for the rest of the push, even if
        // later text looks fine.
        if (text.contains(QLatin1String("adb: error:")) || text.contains(QLatin1String("protocol failure")))
            failed_ = true;
        Logger.debug(QStringLiteral("read end"));
    }
    bool failed() const { return failed_; }

private:
    qint64 total_;
    qint64 sent_ = 0;
    bool failed_ = false;
    QByteArray partial_;
};

} // namespace

// Advancing by the token's length makes matches non-overlapping, so "aa" in "aaa" counts 1. An
// empty token would match at every position without advancing, so it returns 0 instead.
int count_occurrences(const QString &token, const QString &text)
{
    if (token.isEmpty())
        return 0;
    int count = 0;
    for (qsizetype at = text.indexOf(token); at >= 0; at = text.indexOf(token, at + token.size()))
        ++count;
    return count;
}

// Worked values: 524288 sent of 1048576 gives 50, and 1 of 3 truncates 33.3 to 33. The zero check
// keeps the division from running on an empty total.
qint64 push_percent(qint64 sent, qint64 total)
{
    if (total == 0)
        return 0;
    return qint64(double(sent) / double(total) * 100.0);
}

bool adb_push(const QString &serial, const QString &local_file, const QString &remote_path, qint64 total)
{
    select_adb();
    if (!adb_selected())
        return false;
    const QString path = adb_path();
    Logger.info(path + " -s " + serial + " push \"" + local_file + "\" " + remote_path);
    // exchange sets the flag and returns its old value in one step, so only one of two concurrent
    // calls proceeds. The refused call returns without clearing the flag that the running push
    // owns.
    if (adb_pushing.exchange(true)) {
        Logger.warn(QStringLiteral("a push is already running; this one is not started"));
        return false;
    }

    QProcess child;
    child.setProgram(path);
    child.setArguments({QStringLiteral("-s"), serial, QStringLiteral("push"), local_file, remote_path});
    child.setWorkingDirectory(program_folder());
    child.setStandardInputFile(QProcess::nullDevice());
    // Merging the channels lets the one scanner see both of adb's output streams, including the
    // error texts it looks for.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // "rwx" makes adb trace each 64 KiB it writes with a " DATA" line; the
    // variable goes to this child only, so no other adb run is traced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ADB_TRACE"), QStringLiteral("transport rwx"));
    child.setProcessEnvironment(env);

    // The scanner, the loop and the child are locals captured by reference. The connections use
    // the loop as their context, so they end with it.
    TraceScanner scanner(total);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &loop,
                     [&] { scanner.feed(child.readAllStandardOutput(), false); });
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    // A process that never starts emits no finished signal. Without this quit, the loop would
    // never return.
    QObject::connect(&child, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    child.start();
    // The window keeps working while adb pushes: its timers tick in here.
    if (child.state() != QProcess::NotRunning)
        loop.exec();
    if (child.state() != QProcess::NotRunning) {
        // The application is quitting under us.
        child.kill();
        child.waitForFinished(5000);
    }
    // This final feed drains whatever arrived after the last readyRead signal, including a last
    // line without a break.
    scanner.feed(child.readAllStandardOutput(), true);
    const bool ok = child.error() != QProcess::FailedToStart && child.exitStatus() == QProcess::NormalExit
                    && child.exitCode() == 0 && !scanner.failed();

    Logger.info(QStringLiteral("adb push ended"));
    // The flag is cleared on every path taken after it was claimed.
    adb_pushing = false;
    return ok;
}
