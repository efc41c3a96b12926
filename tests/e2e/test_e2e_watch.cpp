// A user's first minute: the program starts, the simulated watch is plugged
// in, the page hears of it and reads the wearer's settings.
#include "program_harness.h"
#include "sim_support.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(WatchE2E, PlugReadSettingsUnplug)
{
    PrivateAdbServer adb; // sets a private HOME the program inherits
    if (!adb.running())
        GTEST_SKIP() << "an adb server of someone else's is running";
    SimWatch watch;
    ASSERT_TRUE(watch.plug(adb));

    ProgramHarness program;
    program.use_real_adb();
    QString why;
    ASSERT_TRUE(program.start(&why)) << why.toStdString();
    const auto state = [&] { return program.eval("document.getElementById('watch-state').textContent").toString(); };
    // The first check runs while the window is created, before the page has
    // loaded: its news must still reach the page.
    EXPECT_TRUE(wait_until([&] { return state().contains(QString::fromUtf8("已连接")); }, 15000)) << state().toStdString();
    EXPECT_EQ(program.eval("document.getElementById('watch-serial').textContent").toString(), watch.serial());
    EXPECT_EQ(program.eval("app.get_current_device_no()").toString(), watch.serial());
    EXPECT_EQ(program.eval("app.reload_settings(); app.get_prop('nick')").toString(), QString::fromUtf8("小塔"));
    EXPECT_EQ(program.eval("app.get_prop('air_station')").toString(), "1003A");

    watch.unplug();
    EXPECT_TRUE(wait_until([&] { return !state().contains(QString::fromUtf8("已连接")); }, 30000)) << state().toStdString();
    EXPECT_EQ(program.eval("app.get_prop('nick')").toString(), "N/A");
}

} // namespace
