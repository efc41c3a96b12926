// The watch link end to end: Debian's adb server, simulated watches, and
// the detection, channel and settings code as the program runs them.
#include "shell/page_interface.h"
#include "sim_support.h"
#include "watch/channel.h"
#include "watch_rig.h"

namespace {

// Each test starts from cleared global state: program folder, adb selection, detection state,
// current device and settings store. Every script meant for the page is collected in `scripts`.
class WatchLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!adb.running())
            GTEST_SKIP() << "an adb server of someone else's is running";
        // The link puts Debian's adb where the program looks for it, in its program folder.
        QFile::link("/usr/bin/adb", folder.path() + "/adb");
        set_program_folder(folder.path());
        reset_adb_selection();
        MinLogLevel.store(0);
        reset_detection_state();
        set_current_device_no(QString());
        clear_settings_store();
        // The sink appends each script the code would run in the page; check() empties the list
        // again.
        set_chrome_sink([this](const QString &s) { scripts << s; });
    }
    void TearDown() override
    {
        // The sink is cleared first, because the lambda captures this fixture and must not be
        // called after it is gone.
        set_chrome_sink(nullptr);
        set_program_folder(QString());
        reset_adb_selection();
        MinLogLevel.store(1);
        set_current_device_no(QString());
        clear_settings_store();
        reset_detection_state();
    }
    // Runs one detection pass and returns the scripts it produced, leaving `scripts` empty for the
    // next pass.
    QStringList check()
    {
        adb_hot_check();
        return std::exchange(scripts, {});
    }
    static QString call(const char *name, const QString &serial)
    {
        // Builds the exact script text for a page call whose only argument is the serial, so
        // expectations do not depend on how the text is quoted.
        return script_call(QString::fromLatin1(name), {serial});
    }

    TempDataHome home;
    PrivateAdbServer adb;
    FakeProgramFolder folder;
    QStringList scripts;
};

TEST_F(WatchLinkTest, PlugWriteReadUnplug)
{
    SimWatch watch;
    ASSERT_TRUE(watch.plug(adb));
    // A newly seen, working watch produces a probing call and then a plugged call within a single
    // pass.
    EXPECT_EQ(check(), (QStringList{call("on_watch_probing", watch.serial()), call("on_watch_plugged", watch.serial())}));
    EXPECT_EQ(get_current_device_no(), watch.serial());

    TChromeExtension::reload_settings();
    // "54511" comes from the simulator's default settings.
    EXPECT_EQ(TChromeExtension::get_prop("weather_city"), "54511");
    // The birthday lies 40 years of 365 days, plus 60 s, before the local clock. The stored age
    // must then be "40".
    const qint64 born = qint64(local_clock_seconds()) - 40LL * 365 * 86400 - 60;
    EXPECT_EQ(TChromeExtension::set_settings(QString::fromUtf8("新\"名"), "0", "181", "75", "ASH", "58367", "58367",
                                             "0", QString::number(born)),
              "<TNRES>OK</TNRES>");
    const struct { const char *prop; QString value; } expected[] = {
        {"nick", QString::fromUtf8("新\"名")}, {"sex", "0"}, {"height", "181"}, {"weight", "75"},
        {"weather_city", "58367"}, {"air_city", "58367"}, {"air_station", "0"},
        {"birthday", QString::number(born)}, {"age", "40"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(TChromeExtension::get_prop(e.prop), e.value) << e.prop;

    EXPECT_EQ(check(), QStringList{}) << "nothing changed";
    watch.unplug();
    // unplug() stops the simulator. The check waits until the adb server no longer lists the watch
    // as a device.
    ASSERT_TRUE(wait_until([&] { return !adb.adb({"devices"}).contains(watch.serial() + "\tdevice"); }, 15000));
    EXPECT_EQ(check(), QStringList{"on_watch_unplugged();"});
    // Once the watch is gone, reading a property gives "N/A".
    EXPECT_EQ(TChromeExtension::get_prop("nick"), "N/A");
}

TEST_F(WatchLinkTest, TwoWatchesOneMessage)
{
    SimWatch first, second;
    ASSERT_TRUE(first.plug(adb));
    ASSERT_TRUE(second.plug(adb));
    const QStringList scripts_seen = check();
    // Two watches at once give exactly one message and exactly one plugged call.
    EXPECT_EQ(scripts_seen.filter("showmessage(").size(), 1);
    EXPECT_EQ(scripts_seen.filter("on_watch_plugged(").size(), 1);
}

TEST_F(WatchLinkTest, ServiceStartedOnRetry)
{
    SimWatch watch({"--service-needs-start"});
    ASSERT_TRUE(watch.plug(adb));
    // When the service is down, the first pass probes twice without reporting the watch plugged.
    // The next pass probes again and reports it plugged.
    EXPECT_EQ(check(), (QStringList{call("on_watch_probing", watch.serial()), call("on_watch_probing", watch.serial())}));
    EXPECT_EQ(check(), (QStringList{call("on_watch_probing", watch.serial()), call("on_watch_plugged", watch.serial())}));
}

TEST_F(WatchLinkTest, UnsupportedProtocolAndForeignBrand)
{
    SimWatch old_watch({"--protocol", "2"}), phone({"--brand", "Other"});
    ASSERT_TRUE(old_watch.plug(adb));
    ASSERT_TRUE(phone.plug(adb));
    // The watch branded "Other" produces no script at all; only the protocol-2 watch is probed and
    // reported as unsupported.
    EXPECT_EQ(check(), (QStringList{call("on_watch_probing", old_watch.serial()),
                                    call("on_unsupported_watch_plugged", old_watch.serial())}));
}

TEST_F(WatchLinkTest, AdbServerRestartLosesAndFindsTheWatch)
{
    SimWatch watch;
    ASSERT_TRUE(watch.plug(adb));
    EXPECT_EQ(check().size(), 2);
    // This stops the private server; the watch's adb connection is lost with it.
    adb.adb({"kill-server"});
    // The next listing starts a fresh server that knows no watch.
    EXPECT_EQ(check(), QStringList{"on_watch_unplugged();"});
    // The watch has to be connected again to the new server before the next pass can find it.
    ASSERT_TRUE(watch.plug(adb));
    EXPECT_EQ(check(), (QStringList{call("on_watch_probing", watch.serial()), call("on_watch_plugged", watch.serial())}));
}

} // namespace
