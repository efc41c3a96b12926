/*
 * Tests adb_push and its helpers against WatchRigTest's fake adb. replaying() makes adb answer
 * "env" with its environment, and answer a push by saving ADB_TRACE to trace-env and printing a
 * captured output with a chosen exit code. The tests check the counted percentage, success and
 * failure decisions, a marker split across pipe reads, and that timers keep firing during a push
 * while adb_hot_check skips its device query.
 */
#include "adb/adb_push.h"
#include "watch_rig.h"

#include <QTimer>

namespace {

// The fake adb answers a push by replaying a real adb's output.
QByteArray replaying(const QString &capture, int exit_code)
{
    // The push test looks at "$3" because the call starts with "-s serial".
    return fake_adb_answering_version("if [ \"$1\" = env ]; then env; exit 0; fi\n"
                                      "if [ \"$3\" = push ]; then\n"
                                      "  echo \"$ADB_TRACE\" > \"$(dirname \"$0\")/trace-env\"\n"
                                      "  cat '" + capture.toUtf8() + "'\n"
                                      "  exit " + QByteArray::number(exit_code) + "\n"
                                      "fi\n");
}

class AdbPushTest : public WatchRigTest {
protected:
    // take_scripts() empties the shared list, so each call sees only the updates made since the
    // previous one.
    QStringList progress()
    {
        QStringList out;
        for (const QString &s : take_scripts())
            if (s.startsWith("on_adb_push_progress_change"))
                out << s;
        return out;
    }
};

TEST(CountOccurrences, NonOverlapping)
{
    // Matches are counted without overlap and with case ("aaaa" holds "aa" twice, "aaa" once); an
    // empty needle counts zero.
    EXPECT_EQ(count_occurrences(" DATA", "a DATA b DATA"), 2);
    EXPECT_EQ(count_occurrences("aa", "aaaa"), 2);
    EXPECT_EQ(count_occurrences("aa", "aaa"), 1);
    EXPECT_EQ(count_occurrences(" DATA", " data"), 0);
    EXPECT_EQ(count_occurrences("", "x"), 0);
}

TEST(PushPercent, TruncatedAndUncapped)
{
    // The percent is truncated and not capped. 65540*100/10000 = 655.4 gives 655;
    // 131080*100/1048576 = 12.5 gives 12; a total of 0 gives 0.
    EXPECT_EQ(push_percent(65540, 10000), 655);
    EXPECT_EQ(push_percent(131080, 1048576), 12);
    EXPECT_EQ(push_percent(0, 1048576), 0);
    EXPECT_EQ(push_percent(65540, 0), 0);
}

TEST_F(AdbPushTest, SuccessfulPushReportsProgress)
{
    folder.write_adb(replaying(capture_path("push-1MiB-trace-transport-rwx.txt"), 0));
    EXPECT_TRUE(adb_push("S1", "/tmp/fw file.zip", "/sdcard/qorvupdate.zip", 1048576));
    const QStringList p = progress();
    ASSERT_FALSE(p.isEmpty());
    // 17 writes of 64 KiB counted as 65540 each: 106 %, not capped.
    EXPECT_EQ(p.last(), "on_adb_push_progress_change(\"106\");");
    // trace-env shows that ADB_TRACE was "transport rwx" while the push ran.
    EXPECT_EQ(read_file(folder.path() + "/trace-env").trimmed(), "transport rwx");
    EXPECT_TRUE(folder.calls().contains(QStringList{"-s", "S1", "push", "/tmp/fw file.zip", "/sdcard/qorvupdate.zip"}));
    EXPECT_TRUE(log_bodies().contains("[Info] " + folder.adb() + " -s S1 push \"/tmp/fw file.zip\" /sdcard/qorvupdate.zip"));
    EXPECT_EQ(log_bodies().filter("[Info] adb push ended").size(), 1);
    EXPECT_FALSE(adb_pushing);
    // The trace was for the push only.
    EXPECT_TRUE(run_adb({"env"}).filter("ADB_TRACE").isEmpty());
}

TEST_F(AdbPushTest, FailuresAreFailures)
{
    const struct { const char *capture; int exit_code; } cases[] = {
        {"push-fail-remote-trace-rwx.txt", 1}, // "bytes in" and " QUIT" appear anyway
        {"push-fail-dropped-trace-rwx.txt", 1},
        {"push-nodevice.out", 1},
        {"push-fail-remote-trace-rwx.txt", 0}, // "adb: error:" even with a clean exit
    };
    for (const auto &c : cases) {
        folder.write_adb(replaying(capture_path(c.capture), c.exit_code));
        EXPECT_FALSE(adb_push("S1", "/tmp/f.zip", "/sdcard/qorvupdate.zip", 1048576)) << c.capture;
        EXPECT_FALSE(adb_pushing);
    }
}

TEST_F(AdbPushTest, SmallFileHasNoProgressLinesButSucceeds)
{
    folder.write_adb(replaying(capture_path("push-10KiB-trace-rwx.txt"), 0));
    EXPECT_TRUE(adb_push("S1", "/tmp/f.zip", "/sdcard/qorvupdate.zip", 10000));
    EXPECT_TRUE(progress().isEmpty());
    // A 10000-byte push logs percent 0 yet sends no progress update to the page.
    EXPECT_TRUE(log_bodies().contains("[Debug] percent =0"));
}

TEST_F(AdbPushTest, MarkerCutByThePipeIsSeenOnce)
{
    // The " DATA" marker is split into "DA" and "TA" across a 0.3 s pause, so it must be matched
    // across two reads. With two markers, 131080*100/10000 = 1310.8, which gives 1310.
    folder.write_adb(fake_adb_answering_version(
        "if [ \"$3\" = push ]; then\n"
        "  printf 'writex: fd=3 len=65544 4441 DA'; sleep 0.3; printf 'TA\\nwritex: fd=3 DATA x\\n'\n"
        "  printf 'f: 1 file pushed, 0 skipped. (10 bytes in 0.1s)\\n'\n"
        "fi\n"));
    EXPECT_TRUE(adb_push("S1", "/tmp/f.zip", "/sdcard/qorvupdate.zip", 10000));
    EXPECT_EQ(progress().last(), "on_adb_push_progress_change(\"1310\");"); // two markers, 131080 bytes
}

TEST_F(AdbPushTest, WindowKeepsWorkingAndTheCheckStandsAside)
{
    // The push takes 1 s and the timer fires every 100 ms, so at least 5 ticks means events keep
    // running during the push.
    folder.write_adb(fake_adb_answering_version("if [ \"$3\" = push ]; then sleep 1; fi\n"));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        adb_hot_check();
    });
    timer.start(100);
    EXPECT_TRUE(adb_push("S1", "/tmp/f.zip", "/sdcard/qorvupdate.zip", 10));
    EXPECT_GE(ticks, 5);
    EXPECT_GE(log_bodies().filter("[Debug] adb_pushing, ignore adb_hot_check").size(), 5);
    // No "devices" run shows that each hot check stood aside while the push was running.
    for (const QStringList &call : folder.calls())
        EXPECT_NE(call, QStringList{"devices"});
}

} // namespace
