/*
 * Exercises the global logger through its level filter MinLogLevel, the per-level helpers and
 * WriteLog/WriteLogF, reading back the file that the TempDataHome fixture points it at. Each
 * fixture test starts with the minimum level at 1, so Debug lines are dropped unless a test lowers
 * it. The level is set back afterwards because it is shared process state. The checks cover when
 * the folder and file are created, the single leading mark, the exact line shape with its CRLF
 * ending, lost lines, and whole-line writes from two threads.
 */
#include "log/logger.h"
#include "platform/paths.h"
#include "test_support.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Matches the 13-character time-of-day prefix, hh:mm:ss.mmm plus one space, which is why later
// checks cut lines with mid(13).
const QRegularExpression stamped(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d\d\d )"));

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { MinLogLevel.store(1); }
    void TearDown() override { MinLogLevel.store(1); }
    // Each test gets its own data home, and the first test relies on its data folder not existing
    // yet.
    TempDataHome home;
};

TEST_F(LoggerTest, FirstLineCreatesFolderAndFileWithMark)
{
    ASSERT_FALSE(QDir(home.data_folder()).exists());
    // The leading space is kept as passed, which gives two spaces after the tag in the expected
    // shape below.
    Logger.info(" Started, Version 1.0.6");
    Logger.warn("second");

    const QByteArray bytes = home.log_bytes();
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(bytes.count("\xEF\xBB\xBF"), 1) << "later lines get no mark";
    // mid(3) skips the three-byte mark before decoding the text.
    const QString text = QString::fromUtf8(bytes.mid(3));
    const QRegularExpression shape(QStringLiteral(
        R"(^\d\d:\d\d:\d\d\.\d\d\d \[Info\]  Started, Version 1\.0\.6\r\n)"
        R"(\d\d:\d\d:\d\d\.\d\d\d \[Warning\] second\r\n$)"));
    EXPECT_TRUE(shape.match(text).hasMatch()) << text.toStdString();
}

TEST_F(LoggerTest, MarkGoesOnlyIntoEmptyFiles)
{
    QDir().mkpath(home.data_folder());
    write_file(home.log_path(), "");
    Logger.info("into empty");
    EXPECT_TRUE(home.log_bytes().startsWith("\xEF\xBB\xBF"));

    // Once the file is overwritten with content, no mark is added, so the mark depends on the file
    // being empty, not on it being new.
    write_file(home.log_path(), "old\r\n");
    Logger.info("appended");
    const QByteArray bytes = home.log_bytes();
    EXPECT_TRUE(bytes.startsWith("old\r\n"));
    EXPECT_FALSE(bytes.contains("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.endsWith("[Info] appended\r\n"));
}

TEST_F(LoggerTest, TagsByLevel)
{
    MinLogLevel.store(0);
    // Level 7 has no tag but still gets the time stamp. The line at -1 falls below the minimum of
    // 0 and is dropped, which leaves five lines.
    const struct { int level; const char *tag; } cases[] = {
        {0, "[Debug] "}, {1, "[Info] "}, {2, "[Warning] "}, {3, "[Error] "}, {7, ""},
    };
    for (const auto &c : cases)
        Logger.WriteLog("msg", c.level);
    Logger.WriteLog("below every minimum", -1);
    const QStringList lines = home.log_lines();
    ASSERT_EQ(lines.size(), int(std::size(cases)));
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(stamped.match(lines[i]).hasMatch());
        EXPECT_EQ(lines[i].mid(13), QString::fromLatin1(cases[i].tag) + "msg") << "level " << cases[i].level;
    }
}

TEST_F(LoggerTest, DroppedDebugLineTouchesNothing)
{
    // Not even the data folder may be created for a line that is dropped.
    Logger.debug("hidden");
    debug_lines({"a", "b"});
    EXPECT_FALSE(QDir(home.data_folder()).exists());

    MinLogLevel.store(0);
    Logger.debug("shown");
    const QStringList lines = home.log_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith("[Debug] shown"));
}

TEST_F(LoggerTest, MessagesAreWrittenAsPassed)
{
    MinLogLevel.store(0);
    // The embedded CRLF splits the message into two file lines, the second with no stamp or tag.
    // The %s and the backslash pass through uninterpreted.
    Logger.info(QString::fromUtf8("一\r\n二 %s \\"));
    // debug_lines writes one Debug line per element, the empty one included, and nothing for an
    // empty list: 2 + 3 + 0 + 1 = 6 lines.
    debug_lines({"x", "", "z"});
    debug_lines({});
    Logger.WriteLogF(2, "%s=%d", "n", 42);

    const QStringList lines = home.log_lines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8("[Info] 一")));
    EXPECT_EQ(lines[1], QString::fromUtf8("二 %s \\")) << "continuation line has no stamp";
    EXPECT_TRUE(lines[2].endsWith("[Debug] x"));
    EXPECT_TRUE(lines[3].endsWith("[Debug] "));
    EXPECT_TRUE(lines[4].endsWith("[Debug] z"));
    EXPECT_TRUE(lines[5].endsWith("[Warning] n=42"));
}

TEST_F(LoggerTest, UnwritableLogLosesTheLineWithoutFailingTheCaller)
{
    // A folder where the file should be: open fails even for root.
    QDir().mkpath(home.log_path());
    // The lost line is reported only by the false return, not by an exception.
    EXPECT_FALSE(Logger.WriteLog("lost", 1));

    // A data home that is a plain file: the data folder cannot be created.
    const QString blocker = home.root() + "/plain-file";
    write_file(blocker, "x");
    ScopedEnv env("XDG_DATA_HOME", QFile::encodeName(blocker));
    // get_data_folder throws here, yet WriteLog still only returns false to its caller.
    EXPECT_THROW(get_data_folder(), IoError);
    EXPECT_FALSE(Logger.WriteLog("lost too", 3));
}

TEST_F(LoggerTest, TwoThreadsNeverShareALine)
{
    const int per_thread = 1500;
    auto writer = [&](const QString &who) {
        return QThread::create([=] {
            for (int i = 0; i < per_thread; ++i)
                Logger.info(who + QString::number(i) + QString(40, QLatin1Char('.')));
        });
    };
    std::unique_ptr<QThread> a(writer("A")), b(writer("B"));
    a->start();
    b->start();
    a->wait();
    b->wait();

    const QByteArray bytes = home.log_bytes();
    // Exactly one mark means that only one thread found the file empty.
    EXPECT_EQ(bytes.count("\xEF\xBB\xBF"), 1);
    const QStringList lines = home.log_lines();
    ASSERT_EQ(lines.size(), 2 * per_thread);
    const QRegularExpression whole(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d\d\d \[Info\] [AB]\d+\.{40}$)"));
    int next_a = 0, next_b = 0;
    for (const QString &line : lines) {
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
        // Each thread's own lines keep their order.
        const int n = line.mid(21, line.indexOf('.', 21) - 21).toInt();
        int &next = line.at(20) == QLatin1Char('A') ? next_a : next_b;
        EXPECT_EQ(n, next++);
    }
}

TEST(LogLineFormat, TimeOfDayHasFixedWidth)
{
    const QByteArray line = format_log_line("m", 1);
    // The 12-character stamp, one space, "[Info] ", the one-character message and CRLF make 23
    // bytes.
    EXPECT_EQ(line.size(), 12 + 1 + 7 + 1 + 2);
    EXPECT_TRUE(stamped.match(QString::fromUtf8(line)).hasMatch());
    // The stamp uses a 24-hour clock: hours below 24, minutes below 60.
    EXPECT_LT(line.left(2).toInt(), 24);
    EXPECT_LT(line.mid(3, 2).toInt(), 60);
}

} // namespace
