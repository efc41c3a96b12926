// Against Debian's real adb: which program select_adb settles on with and
// without a running server.
#include "adb/adb_server_locate.h"
#include "adb/adb_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

class RealAdbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If any adb server is already running, the test is skipped, since the choice of program
        // depends on whether a server exists.
        if (!locate_adb_server().isEmpty())
            GTEST_SKIP() << "an adb server of someone else's is running";
        // adb keeps its keys under HOME; never touch the real one.
        QFile::link("/usr/bin/adb", folder.path() + "/adb");
        set_program_folder(folder.path());
        reset_adb_selection();
        // Fatal adb messages are collected for checking instead of being handled as they normally
        // would.
        set_adb_fatal_handler([this](const QString &m) { fatal_messages << m; });
    }
    void TearDown() override
    {
        // Kills the server this test started and waits for it to disappear so later tests find no
        // server.
        run_adb({"kill-server"});
        wait_until([] { return locate_adb_server().isEmpty(); }, 10000);
        reset_adb_selection();
        set_adb_fatal_handler(nullptr);
        set_program_folder(QString());
    }
    QStringList info_bodies() const
    {
        QStringList bodies;
        for (const QString &body : home.log_bodies())
            if (body.startsWith("[Info] "))
                bodies << body.mid(7);
        return bodies;
    }
    QTemporaryDir adb_home;
    // HOME points at a temporary folder for the test's lifetime.
    ScopedEnv home_env{"HOME", QFile::encodeName(adb_home.path())};
    TempDataHome home;
    FakeProgramFolder folder;
    QStringList fatal_messages;
};

TEST_F(RealAdbTest, BundledAdbWithoutServerThenTheServersOwnProgram)
{
    // With no server running, the first adb call must settle on the program folder's adb and start
    // a server with it.
    const QStringList started = run_adb({"start-server"});
    EXPECT_TRUE(fatal_messages.isEmpty());
    EXPECT_EQ(adb_path(), folder.path() + "/adb");
    QStringList first = info_bodies();
    ASSERT_GE(first.size(), 3);
    EXPECT_EQ(first[0], "probing adb: ");
    EXPECT_EQ(first[1], "no adb server found,using bundled adb.exe");
    EXPECT_TRUE(started.join('\n').contains("daemon started successfully")) << started.join('\n').toStdString();

    ASSERT_TRUE(wait_until([] { return !locate_adb_server().isEmpty(); }, 10000));
    // Clearing the selection and the log makes select_adb probe again and leaves only its own Info
    // lines to read.
    reset_adb_selection();
    QFile::remove(home.log_path());
    select_adb();
    ASSERT_TRUE(adb_selected());
    const QStringList second = info_bodies();
    ASSERT_GE(second.size(), 3);
    // Now that a server runs, the selection follows the server's own program.
    EXPECT_EQ(second[0], "probing adb: /usr/lib/android-sdk/platform-tools/adb");
    EXPECT_EQ(second[2], "Android Debug Bridge version 1.0.41");
    EXPECT_EQ(adb_path(), "/usr/lib/android-sdk/platform-tools/adb");

    const QStringList devices = run_adb({"devices"});
    ASSERT_FALSE(devices.isEmpty());
    EXPECT_EQ(devices.first(), "List of devices attached");
}

} // namespace
