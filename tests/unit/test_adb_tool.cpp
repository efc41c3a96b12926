/*
 * Tests how run_adb picks the adb in the program folder when no server is found, checks that adb's
 * version banner once per run, and reports an unusable binary through the fatal handler. Each test
 * writes a fake adb script through FakeProgramFolder, whose calls() lists the argument vectors the
 * fake received, in order, and reads the log through TempDataHome. The selection is process-wide
 * state, so SetUp and TearDown reset it together with the program folder and the fatal handler.
 * After each reset, the first run_adb call begins by running "adb version".
 */
#include "adb/adb_server_locate.h"
#include "adb/adb_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/upgrade_handoff.h"
#include "test_support.h"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// These tests select the program folder's adb, which only happens while no
// adb server listens on 5037.
class AdbToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A server already listening on 5037 would be chosen instead of the fake, so every
        // expectation below would fail.
        if (!locate_adb_server().isEmpty())
            GTEST_SKIP() << "an adb server is running on this machine";
        reset_adb_selection();
        set_program_folder(folder.path());
        // Collects the fatal messages instead of letting the handler end the run, so the tests can
        // assert on them.
        set_adb_fatal_handler([this](const QString &m) { fatal_messages << m; });
    }
    void TearDown() override
    {
        reset_adb_selection();
        set_adb_fatal_handler(nullptr);
        set_program_folder(QString());
        // Puts the global log threshold back to 1 in case a test lowered it.
        MinLogLevel.store(1);
    }
    TempDataHome home;
    FakeProgramFolder folder;
    QStringList fatal_messages;
};

TEST_F(AdbToolTest, FallsBackToTheProgramFoldersAdb)
{
    folder.write_adb(fake_adb_answering_version("echo started\n"));
    const QStringList out = run_adb({"start-server"});
    EXPECT_EQ(out, QStringList{"started"});
    EXPECT_TRUE(adb_selected());
    EXPECT_EQ(adb_path(), folder.adb());
    // The expected log shows the order of steps: the probe, the fallback note, the version command
    // and its banner, then the real command.
    EXPECT_EQ(home.log_bodies(), (QStringList{
                                "[Info] probing adb: ",
                                "[Info] no adb server found,using bundled adb.exe",
                                "[Info] >" + folder.adb() + "  version",
                                "[Info] Android Debug Bridge version 1.0.41",
                                // run_adb puts one more blank in front.
                                "[Info] >" + folder.adb() + "   start-server",
                            }));
    EXPECT_TRUE(fatal_messages.isEmpty());
}

TEST_F(AdbToolTest, VersionIsCheckedOncePerRun)
{
    // Every command other than version fails with exit 1, and these failures must not trigger a
    // second version probe.
    folder.write_adb(fake_adb_answering_version("exit 1\n"));
    run_adb({"devices"});
    run_adb({"kill-server"});
    run_adb({"devices"});
    const QList<QStringList> calls = folder.calls();
    // One version call comes first, followed by the three commands; version never appears again.
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0], QStringList{"version"});
    EXPECT_EQ(calls[1], QStringList{"devices"});
    EXPECT_EQ(calls[2], QStringList{"kill-server"});
    EXPECT_FALSE(home.log_bodies().join('\n').contains("devices")) << "the device poll is not logged";
}

TEST_F(AdbToolTest, UnusableAdbIsFatal)
{
    // Each case must leave adb unselected and raise exactly one fatal message. The lower-case
    // banner shows that the version check compares letter case as well as text.
    const struct { const char *name; std::optional<QByteArray> body; bool executable; } cases[] = {
        {"missing", std::nullopt, true},
        {"not executable", QByteArray("printf 'Android Debug Bridge version 1.0.41\\n'\n"), false},
        {"prints nothing", QByteArray("exit 0\n"), true},
        {"another program", QByteArray("echo 'usage: something else'\n"), true},
        {"lower-case imitation", QByteArray("echo 'android debug bridge version 1.0.41'\n"), true},
        {"crashes", QByteArray("kill -SEGV $$\n"), true},
    };
    for (const auto &c : cases) {
        // Clears the state of the previous case so each case starts a fresh selection.
        reset_adb_selection();
        fatal_messages.clear();
        QFile::remove(folder.adb());
        if (c.body) {
            folder.write_adb(*c.body);
            if (!c.executable)
                QFile::setPermissions(folder.adb(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        EXPECT_TRUE(run_adb({"start-server"}).isEmpty()) << c.name;
        EXPECT_EQ(fatal_messages, QStringList{"Cannot start adb, exit."}) << c.name;
        EXPECT_FALSE(adb_selected()) << c.name;
    }
}

TEST_F(AdbToolTest, SerialsWithOddCharactersStayOneArgument)
{
    folder.write_adb(fake_adb_answering_version());
    const QStringList serials = {"has blank", "quo\"te", "-d", "back\\slash", "$(id)"};
    for (const QString &serial : serials)
        run_adb({"-s", serial, "shell", "getprop"});
    const QList<QStringList> calls = folder.calls();
    // The expected count is one version probe plus one call per serial, with each serial arriving
    // unchanged as its own argument.
    ASSERT_EQ(calls.size(), 1 + serials.size());
    for (int i = 0; i < serials.size(); ++i)
        EXPECT_EQ(calls[1 + i], (QStringList{"-s", serials[i], "shell", "getprop"}));
}

TEST_F(AdbToolTest, ConcurrentFirstUseSelectsOnce)
{
    // The 0.1-second sleep in the version answer keeps the first probe running while the other
    // thread also calls run_adb.
    folder.write_adb(fake_adb_answering_version("sleep 0.1\n"));
    std::unique_ptr<QThread> other(QThread::create([] { run_adb({"devices"}); }));
    other->start();
    run_adb({"devices"});
    other->wait();
    int versions = 0;
    for (const QStringList &call : folder.calls())
        versions += call == QStringList{"version"};
    // Both threads' first use shares a single probe.
    EXPECT_EQ(versions, 1);
}

TEST_F(AdbToolTest, EnvironmentReachesLaterChildren)
{
    folder.write_adb(fake_adb_answering_version("echo \"trace=[$ADB_TRACE]\"\n"));
    // With a value, set_env sets the variable for children started afterwards. With the name alone
    // it removes the variable, and a name holding '=' is refused with a non-zero result.
    ASSERT_EQ(set_env("ADB_TRACE", "transport rwx"), 0);
    EXPECT_EQ(run_adb({"push"}), QStringList{"trace=[transport rwx]"});
    ASSERT_EQ(set_env("ADB_TRACE"), 0);
    EXPECT_EQ(run_adb({"push"}), QStringList{"trace=[]"});
    EXPECT_NE(set_env("BAD=NAME", "x"), 0);
}

TEST_F(AdbToolTest, UpgradeHandOffStopsAdbAndStartsTheScriptOnce)
{
    folder.write_adb(fake_adb_answering_version());
    const QString data = get_data_folder();
    const QString upgrades = data + "/Upgrades";
    write_file(upgrades + "/Upgrade.sh", "pwd > ran-in\necho \"$0\" > ran-as\n");
    ASSERT_TRUE(upgrade_pending(data));

    QStringList notices;
    // The notice reaches the callback before adb is used. Then the version probe and kill-server
    // run, and the script is started as the returned path.
    const QString started = hand_over_upgrade(data, [&](const QString &n) {
        // The notice comes before adb is touched.
        EXPECT_TRUE(folder.calls().isEmpty());
        notices << n;
    });
    EXPECT_EQ(notices, QStringList{QString::fromUtf8("已准备好给您升级塔恩助手新版本。")});
    const QList<QStringList> calls = folder.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1], QStringList{"kill-server"});

    // The script runs without being waited on, so the test polls up to 5 seconds for its output.
    ASSERT_TRUE(wait_until([&] { return !read_file(upgrades + "/ran-as").isEmpty(); }, 5000));
    // The script's working directory is the Upgrades folder, and $0 matches the path
    // hand_over_upgrade returned.
    EXPECT_EQ(read_file(upgrades + "/ran-in").trimmed(), QFile::encodeName(QDir(upgrades).canonicalPath()));
    EXPECT_EQ(read_file(upgrades + "/ran-as").trimmed(), QFile::encodeName(started));
    // Handed over once: a failing installer cannot lock the user out.
    EXPECT_FALSE(upgrade_pending(data));
    EXPECT_TRUE(QFile::exists(started));
}

} // namespace
