/*
 * Tests the process helpers. split_output_lines turns captured bytes into lines, and cmd_args
 * builds an argument list plus a quoted text form used for logging. run_cmd runs a program in the
 * program folder and returns its merged output lines, while cmd_daemon starts a program without
 * waiting for it. RunCmdTest lowers the log threshold to 0 so the Debug lines of output are
 * written and can be checked.
 */
#include "adb/cmd_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

TEST(SplitOutputLines, BreaksAsTheConsoleWrites)
{
    // A lone \r and a \r\n each end one line, so "\r\r\n" yields an empty line. A final break adds
    // no empty line, but a blank line before the final break does.
    const struct { QByteArray in; QStringList out; } cases[] = {
        {"", {}},
        {"A\r\r\nB\r\n", {"A", "", "B"}},
        {"\r", {""}},
        {"one", {"one"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"List of devices attached\n\n", {"List of devices attached", ""}},
        {"\xE4\xB8\x80\n", {QString::fromUtf8("一")}},
        {"tab\there\n", {"tab\there"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split_output_lines(c.in), c.out) << c.in.toStdString();
}

TEST(SplitOutputLines, RealCaptures)
{
    // These are real adb captures; the trailing blank line of the devices listing survives as an
    // empty string.
    EXPECT_EQ(split_output_lines(read_file(capture_path("version.out"))),
              (QStringList{"Android Debug Bridge version 1.0.41", "Version 29.0.6-debian",
                           "Installed as /usr/lib/android-sdk/platform-tools/adb"}));
    EXPECT_EQ(split_output_lines(read_file(capture_path("devices-one.out"))),
              (QStringList{"List of devices attached", "127.0.0.1:15555\tdevice", ""}));
}

TEST(CmdArgs, TextFormQuotesWordsWithBlanks)
{
    const CmdArgs args = cmd_args({"-s", "my serial", "push", "", "/sdcard/x.zip"});
    // Each word gets a leading blank, and words holding blanks, as well as the empty word, are
    // quoted. argv keeps all five words unquoted.
    EXPECT_EQ(args.text, QStringLiteral(" -s \"my serial\" push \"\" /sdcard/x.zip"));
    EXPECT_EQ(args.argv.size(), 5);
    EXPECT_EQ(cmd_args({}).text, QString());
}

class RunCmdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MinLogLevel.store(0);
        set_program_folder(folder.path());
    }
    void TearDown() override
    {
        MinLogLevel.store(1);
        set_program_folder(QString());
    }
    QStringList sh(const QByteArray &script, const QStringList &extra = {})
    {
        // With sh -c, the word after the script becomes $0, so the extra arguments arrive as $1
        // onward.
        return run_cmd("/bin/sh", cmd_args(QStringList{"-c", QString::fromUtf8(script), "sh"} + extra));
    }
    TempDataHome home;
    FakeProgramFolder folder;
};

TEST_F(RunCmdTest, CapturesLargeOutputWhole)
{
    // Far beyond any pipe buffer; a reader that waits for the end first hangs.
    const QStringList lines = sh("i=0; while [ $i -lt 4 ]; do head -c 1500000 /dev/zero | tr '\\0' x; echo; i=$((i+1)); done");
    ASSERT_EQ(lines.size(), 4);
    for (const QString &line : lines)
        EXPECT_EQ(line.size(), 1500000);
}

TEST_F(RunCmdTest, MergesErrorsAndKeepsOrder)
{
    // Standard error is merged into the same list in the order it was written.
    EXPECT_EQ(sh("echo out1; echo err1 >&2; echo out2"), (QStringList{"out1", "err1", "out2"}));
    EXPECT_EQ(sh("printf '\\r'"), QStringList{""});
    EXPECT_TRUE(sh("true").isEmpty());
}

TEST_F(RunCmdTest, ArgumentsCannotSplitOrAddOptions)
{
    const QStringList hostile = {"a b", "\"q\" 'x'", "-rf", "$(touch pwned)", "semi;colon", ""};
    // Each argument is printed between angle brackets. Any splitting, quoting or option parsing
    // would change the list, and an executed $(...) would create the pwned file.
    const QStringList lines = sh("for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done", hostile);
    QStringList expected;
    for (const QString &a : hostile)
        expected << "<" + a + ">";
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(QFile::exists(folder.path() + "/pwned"));
}

TEST_F(RunCmdTest, RunsInTheProgramFolderWithItsOwnEnvironment)
{
    QProcessEnvironment extra;
    extra.insert("TARN_ONLY_HERE", "1");
    // The extra environment applies to this call only. The next call sees the variable empty, and
    // the test's own working directory stays where it was.
    const QStringList lines = run_cmd("/bin/sh", cmd_args({"-c", "pwd; echo \"[$TARN_ONLY_HERE]\""}), extra);
    EXPECT_EQ(lines, (QStringList{QDir(folder.path()).canonicalPath(), "[1]"}));
    EXPECT_EQ(sh("echo \"[$TARN_ONLY_HERE]\""), QStringList{"[]"}) << "the variable leaked";
    EXPECT_NE(QDir::currentPath(), QDir(folder.path()).canonicalPath());
}

TEST_F(RunCmdTest, LogsCommandAndOutput)
{
    run_cmd("/bin/echo", cmd_args({"hello", "big world"}));
    run_cmd("/bin/echo", cmd_args({"devices"}));
    run_cmd("/bin/echo", cmd_args({"devices\t\x01"}));
    QStringList bodies;
    // Drops the first 13 characters so the comparison starts at the level tag.
    for (const QString &line : home.log_lines())
        bodies << line.mid(13);
    // The command is logged at Info as the program and the text form joined by a blank, hence two
    // blanks. Each output line is logged at Debug with a '<' prefix, keeping tabs and control
    // characters.
    EXPECT_EQ(bodies, (QStringList{"[Info] >/bin/echo  hello \"big world\"", "[Debug] <hello big world",
                                   "[Debug] <devices", "[Debug] <devices\t\x01"}));
}

TEST_F(RunCmdTest, MissingProgramGivesNoLines)
{
    // A missing file and a file that cannot run both produce an empty list rather than an error.
    EXPECT_TRUE(run_cmd(folder.path() + "/nothing-here", cmd_args({"x"})).isEmpty());
    write_file(folder.path() + "/not-exec", "#!/bin/sh\necho hi\n", false);
    EXPECT_TRUE(run_cmd(folder.path() + "/not-exec", cmd_args({})).isEmpty());
}

TEST_F(RunCmdTest, DaemonIsLeftRunningAndLogged)
{
    const QString marker = folder.path() + "/daemon-ran";
    // After a delay, the child writes its working directory to a relative file. The marker
    // appearing in the program folder shows where the child ran, and shows that cmd_daemon
    // returned before the child finished.
    cmd_daemon("/bin/sh", cmd_args({"-c", "sleep 0.2; pwd > daemon-ran"}));
    ASSERT_TRUE(wait_until([&] { return read_file(marker).size() > 0; }, 5000));
    EXPECT_EQ(read_file(marker).trimmed(), QFile::encodeName(QDir(folder.path()).canonicalPath()));
    EXPECT_TRUE(home.log_lines().last().endsWith("[Info] cmd_daemon /bin/sh started"));
}

} // namespace
