// The self-upgrade with the real aria2 and a local update server: query,
// download with its progress lines, MD5, unpack, script.
#include "adb/daemon_locate.h"
#include "http_fixture.h"
#include "recording_window.h"
#include "shell/helpers.h"
#include "update/aria2_client.h"
#include "update/upgrade.h"
#include "watch_rig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <zip.h>

namespace {

// A function-local static holds the server port. The reply lambda is built before the port is
// known and reads it only when a request arrives.
quint16 &server_port_for_test()
{
    static quint16 port = 0;
    return port;
}

// Builds a zip archive holding one uncompressed entry called `name`, written to a temporary file
// and read back as bytes. Index 0 is that only entry.
QByteArray zip_with(const QByteArray &name, const QByteArray &data)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + "/p.zip");
    int error = 0;
    zip_t *z = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // With freep 0 libzip does not free the buffer, and `data` stays alive until zip_close has
    // written it out.
    zip_source_t *src = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
    zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, 0, ZIP_CM_STORE, 0);
    zip_close(z);
    return read_file(QFile::decodeName(path));
}

TEST(UpgradeFlow, QueryDownloadUnpackScript)
{
    // The test needs port 6801 free; if anything already owns it, the test is skipped rather than
    // run against it.
    if (!get_port_owner_path(6801).isEmpty())
        GTEST_SKIP() << "port 6801 is taken";
    TempDataHome home;
    FakeProgramFolder folder;
    // The real aria2c is linked in under the downloader name that the program uses inside its
    // program folder.
    QFile::link("/usr/bin/aria2c", folder.path() + "/tarnpc_downloader");
    set_program_folder(folder.path());
    // Debug level is switched on so the download progress lines reach the log; it is set back to 1
    // at the end.
    MinLogLevel.store(0);
    RecordingWindow window;
    const QByteArray package = zip_with("tarn-setup.run", QByteArray(6 * 1024 * 1024, 's'));
    const QByteArray md5 = QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex(); // lower case
    // Paths under /pkg/ get the package bytes. Every other path gets the version reply, whose
    // size, MD5 and DownloadUrl all describe that package on this same server.
    HttpFixture server([&](const HttpRequest &r) {
        if (r.path.startsWith("/pkg/"))
            return HttpReply(200, "application/zip", package);
        return HttpReply(200, "application/json",
                         R"({"RetCode":"1","Info":{"Version":"1.0.7","Size":")" + QByteArray::number(package.size())
                             + R"(","MD5":")" + md5 + R"(","DownloadUrl":"http://127.0.0.1:)"
                             + QByteArray::number(server_port_for_test()) + R"(/pkg/setup.zip"}})");
    });
    // The port is stored before any request, so the DownloadUrl in the reply is complete.
    server_port_for_test() = server.port();
    QDir().mkpath(get_data_folder() + "/Upgrades");
    write_file(get_data_folder() + "/tarnpc.ini",
               "[General]\nupdate_server_base=" + server.url("") + "\nallow_insecure_updates=true\n");

    check_app_upgrade();
    // check_app_upgrade only asks for the timer to start; the download, check and unpack advance
    // on each TimerUpgradeTimer() call.
    EXPECT_EQ(window.take(), QStringList{"start TimerUpgrade"});
    const QString script = get_data_folder() + "/Upgrades/Upgrade.sh";
    // Up to 120 ticks 100 ms apart, about 12 s, wait for the upgrade script to appear.
    for (int tick = 0; tick < 120 && !QFile::exists(script); ++tick) {
        TimerUpgradeTimer();
        QThread::msleep(100);
    }
    ASSERT_TRUE(QFile::exists(script));
    EXPECT_EQ(read_file(script), upgrade_script("tarn-setup.run"));
    // The downloaded archive must be deleted once it has been unpacked.
    EXPECT_FALSE(QFile::exists(get_data_folder() + "/Upgrades/setup.zip"));
    for (const QString &line : home.log_lines()) {
        if (line.contains("downloaded :")) {
            // The number after the last '/' on each progress line must be a multiple of 20.
            EXPECT_EQ(line.section('/', -1).toInt() % 20, 0) << line.toStdString();
        }
    }
    // Exactly one progress line may end in "/100".
    EXPECT_TRUE(home.log_lines().filter(QRegularExpression("\\[Debug\\] downloaded :.*/100$")).size() == 1);

    AriaShutdown();
    // Waits up to 10 s for port 6801 to be released, so later tests find it free; the global
    // settings are then restored.
    wait_until([] { return get_port_owner_path(6801).isEmpty(); }, 10000);
    set_program_folder(QString());
    MinLogLevel.store(1);
}

} // namespace
