/*
 * Tests hot-plug detection. adb_hot_check reads the fake adb's device list, probes a new watch
 * with a protocol check, and tells the page what happened through script calls that take_scripts
 * collects. One current watch is kept, and further watches only raise a message. An unchanged list
 * causes no probe. Failed probes are retried with a service start until the watch is reported
 * unreachable. The whole check is skipped while adb_pushing is set.
 */
#include "scripted_service.h"
#include "watch_rig.h"

namespace {

// The first line of adb devices output; it parses to no serial.
const QByteArray header = "List of devices attached\n";
const QByteArray supported = "<TNRES>1</TNRES>";

class DetectionTest : public WatchRigTest {};

TEST(ParseDeviceNo, SerialIsWhatPrecedesTheWordDevice)
{
    // The serial is the trimmed text before the first "device", and the header and empty lines
    // give nothing. A line without that word comes back whole, and so does one where the word
    // comes first.
    const struct { QString line, serial; } cases[] = {
        {"List of devices attached", ""},
        {"", ""},
        {"127.0.0.1:15555\tdevice", "127.0.0.1:15555"},
        {"ABC123\toffline", "ABC123\toffline"},
        {"mydevice1\tdevice", "my"},
        {"device\tdevice", "device\tdevice"}, // the first occurrence decides
        {" spaced serial \tdevice", "spaced serial"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_device_no(c.line), c.serial) << c.line.toStdString();
}

TEST_F(DetectionTest, PlugThenQuietChecksThenUnplug)
{
    // read-settings gets a settings object; every other request, the protocol check included, gets
    // the supported reply.
    ScriptedService service([](const QByteArray &r) {
        return r.contains("read-settings") ? QByteArray(R"(<TNRES>{"nick":"a"}</TNRES>)") : supported;
    });
    // The trailing blank line yields no device.
    list_devices(header + "W1\tdevice\n\n");
    set_watches("W1\n");
    adb_hot_check();
    EXPECT_EQ(take_scripts(), (QStringList{"on_watch_probing(\"W1\");", "on_watch_plugged(\"W1\");"}));
    EXPECT_EQ(get_current_device_no(), "W1");
    // Loads settings so that the unplug below can be seen clearing them.
    read_settings("W1");

    // Nothing changed: one adb run, no probe, no script.
    QFile::remove(folder.path() + "/calls");
    // The call record was just removed, so calls() holds only what this check ran.
    adb_hot_check();
    EXPECT_EQ(folder.calls(), QList<QStringList>{QStringList{"devices"}});
    EXPECT_TRUE(take_scripts().isEmpty());
    EXPECT_EQ(log_bodies().last(), "[Debug] no change , skipping");

    list_devices(header + "\n");
    adb_hot_check();
    EXPECT_EQ(take_scripts(), QStringList{"on_watch_unplugged();"});
    EXPECT_EQ(get_current_device_no(), "");
    // Unplugging the current watch clears its settings, so get_prop falls back to N/A.
    EXPECT_EQ(get_prop("nick"), "N/A");
    EXPECT_TRUE(log_bodies().contains("[Debug] the removed device is currently in screen. Clear all."));
}

TEST_F(DetectionTest, SecondWatchIsRecordedButNotAsked)
{
    ScriptedService service([](const QByteArray &) { return supported; });
    // PHONE is listed but is not among the watches and is ignored. W1 comes first and becomes
    // current, while W2 only raises the message.
    list_devices(header + "W1\tdevice\nPHONE\tdevice\nW2\tdevice\n");
    set_watches("W1\nW2\n");
    adb_hot_check();
    EXPECT_EQ(take_scripts(), (QStringList{"on_watch_probing(\"W1\");", "on_watch_plugged(\"W1\");",
                                           QString::fromUtf8("showmessage(\"您插入了多块TarnWatch.本工具只支持操作一块TarnWatch，请移除。\")")}));
    // One protocol check in all: only W1 was asked.
    EXPECT_EQ(service.requests().size(), 1);

    // A new device makes every device be probed again; the current watch
    // keeps its state and the page hears nothing of it.
    list_devices(header + "W1\tdevice\nPHONE\tdevice\nW2\tdevice\nOTHER\tdevice\n");
    adb_hot_check();
    EXPECT_EQ(take_scripts(), QStringList{QString::fromUtf8("showmessage(\"您插入了多块TarnWatch.本工具只支持操作一块TarnWatch，请移除。\")")});
    EXPECT_EQ(service.requests().size(), 1);
    EXPECT_EQ(get_current_device_no(), "W1");
}

TEST_F(DetectionTest, UnsupportedWatch)
{
    ScriptedService service([](const QByteArray &) { return QByteArray("<TNRES>2</TNRES>"); });
    list_devices(header + "W1\tdevice\n");
    set_watches("W1\n");
    adb_hot_check();
    EXPECT_EQ(take_scripts(), (QStringList{"on_watch_probing(\"W1\");", "on_unsupported_watch_plugged(\"W1\");"}));
}

TEST_F(DetectionTest, SilentWatchIsRetriedTwentyTimesThenReported)
{
    // Nothing listens on 5038: every protocol check fails at once.
    list_devices(header + "W1\tdevice\n");
    set_watches("W1\n");
    for (int check = 1; check <= 20; ++check) {
        adb_hot_check();
        // Each failing check shows probing twice, and the current device stays empty.
        EXPECT_EQ(take_scripts(), (QStringList{"on_watch_probing(\"W1\");", "on_watch_probing(\"W1\");"})) << check;
        EXPECT_EQ(get_current_device_no(), "") << check;
    }
    // The twenty-first check gives up: it reports the socket as unreachable and still makes W1
    // current.
    adb_hot_check();
    EXPECT_EQ(take_scripts(), (QStringList{"on_watch_probing(\"W1\");", "on_watch_socket_unreachable(\"W1\");"}));
    EXPECT_EQ(get_current_device_no(), "W1");
    int service_starts = 0;
    for (const QStringList &call : folder.calls())
        service_starts += call.contains("startservice");
    // One service start per failed check, twenty in all.
    EXPECT_EQ(service_starts, 20);
    EXPECT_TRUE(log_bodies().contains("[Debug] supported protocol check timeout. retry. times=20"));

    adb_hot_check(); // recorded and current: not asked again
    EXPECT_TRUE(take_scripts().isEmpty());
}

TEST_F(DetectionTest, PageChoiceThatIsNoListedWatchIsCleared)
{
    ScriptedService service([](const QByteArray &) { return supported; });
    set_current_device_no("ghost");
    list_devices(header + "W1\tdevice\n");
    set_watches("W1\n");
    adb_hot_check();
    // The stale choice is cleared, and W1 is not probed in that same check.
    EXPECT_EQ(take_scripts(), QStringList{"on_watch_unplugged();"});
    EXPECT_EQ(get_current_device_no(), "");
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(DetectionTest, SerialsWithQuotesStayIntact)
{
    ScriptedService service([](const QByteArray &) { return supported; });
    const QString serial = "we\"ird\\ser ial";
    list_devices(header + serial.toUtf8() + "\tdevice\n");
    set_watches(serial.toUtf8() + "\n");
    adb_hot_check();
    // Script arguments are escaped, while adb gets the serial unchanged as one argument.
    EXPECT_EQ(take_scripts(), (QStringList{"on_watch_probing(\"we\\\"ird\\\\ser ial\");",
                                           "on_watch_plugged(\"we\\\"ird\\\\ser ial\");"}));
    EXPECT_TRUE(folder.calls().contains(QStringList{"-s", serial, "shell", "getprop"}));
}

TEST_F(DetectionTest, AdbWithoutOutputMeansEverythingIsGone)
{
    ScriptedService service([](const QByteArray &) { return supported; });
    list_devices(header + "W1\tdevice\n");
    set_watches("W1\n");
    adb_hot_check();
    take_scripts();
    QFile::remove(folder.path() + "/devices");
    // With the devices file gone, the fake adb prints nothing, which counts as every device
    // unplugged.
    adb_hot_check();
    EXPECT_EQ(take_scripts(), QStringList{"on_watch_unplugged();"});
    // Back again: found anew.
    list_devices(header + "W1\tdevice\n");
    adb_hot_check();
    EXPECT_EQ(take_scripts(), (QStringList{"on_watch_probing(\"W1\");", "on_watch_plugged(\"W1\");"}));
}

TEST_F(DetectionTest, StandsAsideWhilePushing)
{
    // adb_pushing is shared state, so it is reset right after the call.
    adb_pushing = true;
    adb_hot_check();
    adb_pushing = false;
    EXPECT_TRUE(adb_calls_without_version().isEmpty());
    EXPECT_EQ(log_bodies().last(), "[Debug] adb_pushing, ignore adb_hot_check");
}

} // namespace
