/*
 * Drives the application upgrade flow against local HTTP fixtures. The flow runs from the update
 * check that reads the server's JSON answer, through the download with its digest check, to
 * unpacking into the Upgrades folder and writing and handing over the Upgrade.sh script. A
 * RecordingWindow collects the window commands the flow issues, and the log is read back for each
 * outcome. Fixture tests point the update server at an HttpFixture through tarnpc.ini and reset
 * the flow's shared state before and after each test.
 */
#include "http_fixture.h"
#include "recording_window.h"
#include "shell/helpers.h"
#include "shell/upgrade_handoff.h"
#include "update/upgrade.h"
#include "watch_rig.h"

#include <QDir>

#include <zip.h>

namespace {

// One archive member; a name ending in a slash makes a directory entry, and its data is ignored.
struct Entry {
    QByteArray name, data;
};

void make_zip(const QString &path, const QList<Entry> &entries)
{
    int error = 0;
    // ZIP_TRUNCATE lets a test rebuild an archive at a path it already used.
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const Entry &e : entries) {
        if (e.name.endsWith('/')) {
            zip_dir_add(z, e.name.constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // libzip frees the copy once the archive is written.
        char *copy = static_cast<char *>(malloc(size_t(e.data.size()) + 1));
        memcpy(copy, e.data.constData(), size_t(e.data.size()));
        zip_source_t *src = zip_source_buffer(z, copy, zip_uint64_t(e.data.size()), 1);
        if (zip_file_add(z, e.name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            // A source that was not added is still owned here, so it is released.
            zip_source_free(src);
            FAIL() << "cannot add " << e.name.toStdString();
        }
    }
    ASSERT_EQ(zip_close(z), 0);
}

class UpgradeTest : public WatchRigTest {
protected:
    void SetUp() override
    {
        WatchRigTest::SetUp();
        // The base fixture may have skipped the test; then nothing else is set up.
        if (IsSkipped())
            return;
        reset_upgrade_flow();
        QDir().mkpath(upgrades());
        // The fixture serves plain HTTP, so insecure updates are allowed here; one test rewrites
        // this file without that line.
        write_file(get_data_folder() + "/tarnpc.ini",
                   "[General]\nupdate_server_base=" + server.url("") + "\nallow_insecure_updates=true\n");
    }
    void TearDown() override
    {
        reset_upgrade_flow();
        WatchRigTest::TearDown();
    }
    QString upgrades() const { return home.data_folder() + "/Upgrades"; }
    bool info_logged() const { return !log_bodies().filter("[Info] ").isEmpty(); }

    QByteArray answer;
    // Every request gets the value of answer at the time of the request, so a test sets answer
    // before each check.
    HttpFixture server{[this](const HttpRequest &) { return HttpReply(200, "application/json", answer); }};
    RecordingWindow window;
};

// With a stand-in engine on 6801 that accepts every download.
class PrepareTest : public UpgradeTest {
protected:
    void SetUp() override
    {
        // The engine fixture is built before SetUp runs. If it could not take port 6801, the test
        // is skipped before any upgrade state is touched.
        if (engine.port() != 6801)
            GTEST_SKIP() << "port 6801 is taken";
        UpgradeTest::SetUp();
    }
    HttpFixture engine{[](const HttpRequest &) {
        return HttpReply(200, "application/json", R"({"id":"qwer","result":"gid7"})");
    }, 6801};
};

TEST(VersionOrder, CodeUnitByCodeUnit)
{
    const struct { const char *offered; bool newer; } cases[] = {
        {"1.0.7", true}, {"1.0.6", false}, {"1.0.10", false}, {"1.1", true}, {"1.0.6.1", true}, {"1.0.5", false},
        {"", false}, {"2", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(version_is_newer(c.offered, "1.0.6"), c.newer) << c.offered;
}

TEST(UpgradeScript, NameCannotAddACommand)
{
    // The name is single-quoted and followed by fixed installer switches.
    EXPECT_EQ(upgrade_script("setup.run"),
              "#!/bin/sh\n'./setup.run' /SILENT /NOCANCEL /NORESTART /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS\n");
    QTemporaryDir dir;
    // Each crafted name goes into a script that /bin/sh runs in a temporary folder, and no pwned
    // file may appear there.
    for (const QString &name : {QString("it's.run"), QString("$(touch pwned)"), QString("`touch pwned`"),
                                QString("a\ntouch pwned"), QString("-x; touch pwned")}) {
        write_file(dir.path() + "/Upgrade.sh", upgrade_script(name));
        QProcess sh;
        sh.setWorkingDirectory(dir.path());
        sh.start("/bin/sh", {"Upgrade.sh"});
        sh.waitForFinished();
        EXPECT_FALSE(QFile::exists(dir.path() + "/pwned")) << name.toStdString();
    }
}

TEST_F(UpgradeTest, ServerAnswersThatDoNotUpgrade)
{
    // RetCode 0, RetCode 2 and non-JSON text all stop before any Info line is written.
    const QList<QByteArray> answers = {
        R"({"RetCode":"0","Info":{"Version":"9.9"}})",
        R"({"RetCode":"2","Info":{"Version":"9.9"}})",
        "<html>not json</html>",
    };
    for (const QByteArray &a : answers) {
        answer = a;
        check_app_upgrade();
        EXPECT_FALSE(info_logged()) << a.toStdString();
    }
    // Under code-unit order 1.0.10 is not newer, so the check reports the version as latest.
    answer = R"({"RetCode":"1","Info":{"Version":"1.0.10","Size":"1","MD5":"x","DownloadUrl":"http://h/p.zip"}})";
    check_app_upgrade();
    EXPECT_EQ(log_bodies().filter("[Info] ").last(), "[Info] Your version is latest.");

    // A Size that is not a number gives exactly one Error line and no window command.
    answer = R"({"RetCode":"1","Info":{"Version":"1.0.7","Size":"12ab","MD5":"x","DownloadUrl":"http://h/p.zip"}})";
    check_app_upgrade();
    EXPECT_TRUE(window.take().isEmpty()) << "no download for a size that is no number";
    EXPECT_EQ(log_bodies().filter("[Error] ").size(), 1);
}

TEST_F(UpgradeTest, PlainHttpIsRefusedUnlessAllowed)
{
    // Without allow_insecure_updates, an http download URL is refused with a single warning.
    write_file(get_data_folder() + "/tarnpc.ini", "[General]\nupdate_server_base=" + server.url("") + "\n");
    answer = R"({"RetCode":"1","Info":{"Version":"1.0.7","Size":"5","MD5":"x","DownloadUrl":"http://h/p.zip"}})";
    check_app_upgrade();
    EXPECT_TRUE(window.take().isEmpty());
    EXPECT_EQ(log_bodies().filter("[Warning] the upgrade is not offered over https").size(), 1);
}

TEST_F(UpgradeTest, UnzipDropsFoldersAndStaysInside)
{
    const QString package = home.root() + "/p.zip";
    // Directory entries are not created, and files land under Upgrades by base name. So
    // ../../escape.txt stays inside the folder and the ./ entry adds nothing.
    make_zip(package, {{"bin/", ""}, {"bin/setup.run", "#!/bin/sh\n"}, {"../../escape.txt", "x"},
                       {"docs/readme.txt", "r"}, {"./", ""}});
    // The returned name is setup.run, and the unpacked file is made executable.
    EXPECT_EQ(unzip_upgrade(package), "setup.run");
    EXPECT_TRUE(QFileInfo(upgrades() + "/setup.run").isExecutable());
    EXPECT_TRUE(QFile::exists(upgrades() + "/escape.txt"));
    EXPECT_TRUE(QFile::exists(upgrades() + "/readme.txt"));
    EXPECT_FALSE(QFile::exists(home.root() + "/escape.txt"));
    EXPECT_FALSE(QFile::exists(home.data_folder() + "/escape.txt"));
}

TEST_F(UpgradeTest, BrokenPackagesWriteNothing)
{
    const QString package = home.root() + "/p.zip";
    // Bytes that are not a real archive make unzipping fail with an empty name and an Info line.
    write_file(package, "PK\x03\x04 this is not a zip");
    EXPECT_EQ(unzip_upgrade(package), "");
    EXPECT_TRUE(log_bodies().contains("[Info] unzip fail!"));

    // An empty archive: only the end-of-directory record.
    write_file(package, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    EXPECT_EQ(unzip_upgrade(package), "");

    // Two 64 KiB members make 128 KiB, past the 100 KiB limit, so the result is empty and more.bin
    // is not written.
    make_zip(package, {{"big.bin", QByteArray(64 * 1024, '\0')}, {"more.bin", QByteArray(64 * 1024, '\0')}});
    EXPECT_EQ(unzip_upgrade(package, 100 * 1024), "") << "past the size limit";
    EXPECT_FALSE(QFile::exists(upgrades() + "/more.bin"));
}

TEST_F(PrepareTest, PreparedPackageLeavesAScriptTheNextStartRuns)
{
    const QString package = upgrades() + "/tarn setup.zip";
    make_zip(package, {{"tarn-setup.run", "#!/bin/sh\necho \"$@\" > installer-ran\n"}});
    write_file(upgrades() + "/Upgrade.sh", "#!/bin/sh\necho old script\n");
    const QString md5 = md5_of_file(package).toLower();
    // The last path segment, with its spaces trimmed, names the file in Upgrades, which matches
    // package. The digest is given in lower-case hex.
    download_upgrade("1.0.7", "http://127.0.0.1:1/pkg/ tarn setup.zip ", md5, 10);
    EXPECT_EQ(upgrade_fields().upgrade_downloaded_filename, package) << "the name is trimmed";
    EXPECT_EQ(window.take(), QStringList{"start TimerUpgrade"});
    // Preparing removes the package and replaces the old Upgrade.sh with the script for the
    // unpacked .run file.
    prepare_upgrade();
    EXPECT_FALSE(QFile::exists(package));
    EXPECT_EQ(read_file(upgrades() + "/Upgrade.sh"), upgrade_script("tarn-setup.run"));

    // With an adb that answers its version, hand_over_upgrade runs Upgrade.sh. Its installer
    // writes its arguments to installer-ran inside Upgrades.
    folder.write_adb(fake_adb_answering_version());
    hand_over_upgrade(home.data_folder(), [](const QString &) {});
    ASSERT_TRUE(wait_until([&] { return QFile::exists(upgrades() + "/installer-ran"); }, 5000));
    EXPECT_EQ(read_file(upgrades() + "/installer-ran").trimmed(),
              "/SILENT /NOCANCEL /NORESTART /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS");
}

TEST_F(PrepareTest, WrongDigestLeavesThePackage)
{
    const QString package = upgrades() + "/p.zip";
    make_zip(package, {{"setup.run", "x"}});
    // A digest that does not match the file leaves the package in place, and no script is written.
    download_upgrade("1.0.7", "http://127.0.0.1:1/p.zip", "00000000000000000000000000000000", 10);
    prepare_upgrade();
    EXPECT_TRUE(QFile::exists(package));
    EXPECT_FALSE(QFile::exists(upgrades() + "/Upgrade.sh"));
}

} // namespace
