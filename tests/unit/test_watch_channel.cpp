/*
 * Tests the request/reply channel to the watch service, reached through an adb port forward, with
 * ScriptedService as the listening side. Requests go out wrapped in TNCMD tags and replies come
 * back in TNRES tags, which strip_reply_tags removes by position. The tests cover protocol-check
 * outcomes, connection and read failures that end in FAIL with one Error line, and the exact bytes
 * sent and order of log lines. They also cover large and non-UTF-8 replies, and two callers using
 * the channel at once.
 */
#include "scripted_service.h"
#include "watch/channel.h"
#include "watch_rig.h"

#include <QThread>

namespace {

using ChannelTest = WatchRigTest;

TEST(StripReplyTags, CutsSevenAndEight)
{
    // The tags are cut by position: 7 characters at the front and 8 at the end. With a trailing
    // newline the reply is 17 long and leaves "1<", and anything under 15 characters gives an
    // empty string.
    const struct { QString in, out; } cases[] = {
        {"<TNRES>1</TNRES>", "1"},
        {"<TNRES>1</TNRES>\n", "1<"},
        {"<TNRES></TNRES>", ""},
        {"short", ""},
        {"", ""},
        {"<TNRES>{\"a\":1}</TNRES>", "{\"a\":1}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(strip_reply_tags(c.in), c.out) << c.in.toStdString();
}

TEST_F(ChannelTest, ProtocolCheckOutcomes)
{
    // Only a stripped reply of exactly 1 is SUPPORTED. Other tagged replies are UNSUPPORTED, and
    // an empty or literal FAIL reply is FAIL.
    const struct { QByteArray reply; const char *result; } cases[] = {
        {"<TNRES>1</TNRES>", "SUPPORTED"},
        {"<TNRES>2</TNRES>", "UNSUPPORTED"},
        {"<TNRES>1.0</TNRES>", "UNSUPPORTED"},
        {"<TNRES>1</TNRES>\n", "UNSUPPORTED"},
        {"<TNRES></TNRES>", "UNSUPPORTED"},
        // A forwarded connection that closes at once: the service is not
        // running yet, which the caller's retry mends.
        {"", "FAIL"},
        {"FAIL", "FAIL"},
    };
    for (const auto &c : cases) {
        // A fresh service per case, so requests() holds only that case's single request.
        ScriptedService service([&](const QByteArray &) { return c.reply; });
        ASSERT_TRUE(service.listening());
        EXPECT_EQ(watch_protocol_check("W1"), c.result) << c.reply.toStdString();
        EXPECT_EQ(service.requests(), QList<QByteArray>{"<TNCMD>protocol-version</TNCMD>"});
    }
}

TEST_F(ChannelTest, UnreachableWatchFailsWithOneErrorLine)
{
    EXPECT_EQ(watch_protocol_check("W1"), "FAIL");
    int errors = 0;
    for (const QString &body : log_bodies())
        errors += body.startsWith("[Error] ");
    EXPECT_EQ(errors, 1);
    // Both parts of the error text are written, joined by a slash.
    EXPECT_TRUE(log_bodies().filter("[Error] Connection refused/Connection refused").size() == 1)
        << log_bodies().join('\n').toStdString();
}

TEST_F(ChannelTest, SilentServiceTimesOutInsteadOfHangingForEver)
{
    // The read timeout is process-wide, so it is set back to 30000 ms after the call.
    set_watch_read_timeout_ms(300);
    ScriptedService service([](const QByteArray &) { return QByteArray(); }, /*hang=*/true);
    EXPECT_EQ(watch_deactivate("W1"), "FAIL");
    set_watch_read_timeout_ms(30000);
    EXPECT_EQ(log_bodies().filter("[Error] ").size(), 1);
    EXPECT_EQ(log_bodies().last(), "[Debug] < FAIL");
}

TEST_F(ChannelTest, ActivateSendsExactlyAndLogsInOrder)
{
    ScriptedService service([](const QByteArray &) { return QByteArray("<TNRES>OK</TNRES>"); });
    select_adb();
    // Removing the log after select_adb leaves only the lines of this exchange to compare.
    QFile::remove(home.log_path());
    const QString phone = QString::fromUtf8("138 \"号\" \\");
    EXPECT_EQ(watch_activate("se rial", phone), "<TNRES>OK</TNRES>");
    // The phone text goes out raw in UTF-8, with its spaces, quotes and backslash unescaped.
    EXPECT_EQ(service.requests(), QList<QByteArray>{"<TNCMD>activate " + phone.toUtf8() + "</TNCMD>"});
    EXPECT_EQ(adb_calls_without_version(),
              (QList<QStringList>{QStringList{"-s", "se rial", "forward", "tcp:5038", "tcp:5928"}}));
    const QString request = "<TNCMD>activate " + phone + "</TNCMD>";
    // The adb forward line quotes the serial in the logged command. After it come the request, the
    // raw reply, and the reply again after "< ".
    EXPECT_EQ(log_bodies(), (QStringList{
                          "[Info] activate",
                          "[Debug] > " + request,
                          "[Info] >" + folder.adb() + "   -s \"se rial\" forward tcp:5038 tcp:5928",
                          "[Debug] " + request,
                          "[Debug] <TNRES>OK</TNRES>",
                          "[Debug] < <TNRES>OK</TNRES>",
                      }));
}

TEST_F(ChannelTest, FlashIsLoggedWithoutDebugLines)
{
    MinLogLevel.store(1);
    ScriptedService service([](const QByteArray &) { return QByteArray("<TNRES>OK</TNRES>"); });
    EXPECT_EQ(watch_flash("W1"), "<TNRES>OK</TNRES>");
    // At level 1, where Debug is dropped, flash still logs its request and reply at Info.
    EXPECT_TRUE(log_bodies().contains("[Info] > <TNCMD>flash</TNCMD>"));
    EXPECT_TRUE(log_bodies().contains("[Info] < <TNRES>OK</TNRES>"));
}

TEST_F(ChannelTest, LargeAndBrokenRepliesArriveWhole)
{
    const QByteArray big = "<TNRES>" + QByteArray(3 * 1024 * 1024, 'x') + "</TNRES>";
    {
        ScriptedService service([&](const QByteArray &) { return big; });
        EXPECT_EQ(watch_deactivate("W1").size(), big.size());
    }
    ScriptedService service([](const QByteArray &) { return QByteArray("<TNRES>\xff\xfe</TNRES>"); });
    const QString reply = watch_deactivate("W1");
    EXPECT_TRUE(reply.startsWith("<TNRES>"));
    // Bytes that are not valid UTF-8 become replacement characters rather than failing the
    // exchange.
    EXPECT_TRUE(reply.contains(QChar::ReplacementCharacter));
}

TEST_F(ChannelTest, ExchangesFromTwoThreadsNeverMix)
{
    // Each request gets its own command back; an overlap would hand one
    // caller the other's reply.
    ScriptedService service([](const QByteArray &request) {
        // The delay keeps one exchange open long enough for the other thread to start its own.
        QThread::msleep(50);
        return "<TNRES>" + request + "</TNRES>";
    });
    QString a, b;
    std::unique_ptr<QThread> other(QThread::create([&] { a = watch_activate("W1", "A"); }));
    other->start();
    b = watch_activate("W1", "B");
    other->wait();
    EXPECT_EQ(a, "<TNRES><TNCMD>activate A</TNCMD></TNRES>");
    EXPECT_EQ(b, "<TNRES><TNCMD>activate B</TNCMD></TNRES>");
    EXPECT_EQ(service.requests().size(), 2);
}

} // namespace
