// The whole firmware flow as a user meets it: Debian's adb with a simulated
// watch, the real aria2, and a local server that hands out the firmware and
// the verdicts.
#include "adb/daemon_locate.h"
#include "http_fixture.h"
#include "recording_window.h"
#include "shell/helpers.h"
#include "sim_support.h"
#include "update/aria2_client.h"
#include "update/firmware.h"
#include "watch_rig.h"

#include <QCryptographicHash>
#include <QThread>

namespace {

// 2 MiB plus 333 bytes.
const qint64 firmware_size = 2 * 1024 * 1024 + 333;

class FirmwareFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needs both a private adb server and a free engine port; otherwise the test is skipped.
        if (!adb.running() || !get_port_owner_path(6801).isEmpty())
            GTEST_SKIP() << "adb's or the engine's port is taken";
        QFile::link("/usr/bin/adb", folder.path() + "/adb");
        QFile::link("/usr/bin/aria2c", folder.path() + "/tarnpc_downloader");
        set_program_folder(folder.path());
        // The adb choice, the device detection and the firmware flow keep global state; resetting
        // it here and in TearDown keeps tests apart.
        reset_adb_selection();
        reset_detection_state();
        reset_firmware_flow();
        MinLogLevel.store(0);
        // The download target folder has to exist before any download starts.
        QDir().mkpath(get_data_folder() + "/Downloads");
        write_file(get_data_folder() + "/tarnpc.ini", "[General]\nupdate_server_base=" + server.url("") + "\n");
        // Scripts meant for the page are collected under the lock that take_scripts and
        // take_and_keep also hold.
        set_chrome_sink([this](const QString &s) {
            std::lock_guard<std::mutex> lock(scripts_lock);
            scripts << s;
        });
    }
    void TearDown() override
    {
        // Stops the engine and waits for its port to free so the next test can start its own.
        AriaShutdown();
        wait_until([] { return get_port_owner_path(6801).isEmpty(); }, 10000);
        set_chrome_sink(nullptr);
        set_program_folder(QString());
        reset_adb_selection();
        reset_detection_state();
        reset_firmware_flow();
        set_current_device_no(QString());
        MinLogLevel.store(1);
    }
    QStringList take_scripts()
    {
        std::lock_guard<std::mutex> lock(scripts_lock);
        return std::exchange(scripts, {});
    }
    std::unique_ptr<SimWatch> current_watch(const QStringList &switches = {})
    {
        auto watch = std::make_unique<SimWatch>(switches);
        EXPECT_TRUE(watch->plug(adb));
        set_current_device_no(watch->serial());
        return watch;
    }
    // Downloads the firmware as the page would, polling as the timer would.
    void download(const QString &sha1)
    {
        // Arguments are url, version 5, serial SN1, expected size and expected digest; the loop
        // ticks the firmware timer every 250 ms, at most 120 times (30 s), until the page has been
        // told the download completed.
        download_firmware(QString::fromLatin1(server.url("/fw/fw_5.zip")), 5, "SN1", int(firmware_size), sha1);
        for (int tick = 0; tick < 120 && !take_and_keep().contains("on_download_completed();"); ++tick) {
            TimerFirmwareTimer();
            QThread::msleep(250);
        }
    }
    // Unlike take_scripts, this keeps every script seen so far in seen, so checks can look at the
    // whole history.
    QStringList take_and_keep()
    {
        std::lock_guard<std::mutex> lock(scripts_lock);
        seen += std::exchange(scripts, {});
        return seen;
    }
    // Starts the flash, runs the push timer's work directly, and returns the status scripts
    // without the progress ones.
    QStringList flash()
    {
        flash_downloaded_firmware();
        TimerAdbPushTimer(); // what the window's one-shot timer does
        QStringList statuses;
        for (const QString &s : take_scripts())
            if (!s.startsWith("on_adb_push_progress_change"))
                statuses << s;
        return statuses;
    }

    bool log_has(const QString &body) const
    {
        // The first 13 characters of each log line are skipped before the body is compared.
        for (const QString &line : home.log_lines())
            if (line.mid(13).startsWith(body))
                return true;
        return false;
    }

    TempDataHome home;
    PrivateAdbServer adb;
    FakeProgramFolder folder;
    // Tests change this to choose what the server answers about a firmware.
    QByteArray verdict = R"({"RetCode":"1","RetMessage":"ok"})";
    HttpFixture server{[this](const HttpRequest &r) {
        HttpReply reply(200, "application/json", verdict);
        if (r.path.startsWith("/fw/"))
            reply = HttpReply(), reply.generated_size = firmware_size;
        return reply;
    }};
    RecordingWindow window;
    std::mutex scripts_lock;
    QStringList scripts, seen;
};

TEST_F(FirmwareFlowTest, DownloadCheckPushFlash)
{
    auto watch = current_watch();
    // A digest that matches no file forces a real download.
    download("no match");
    const QStringList during = take_and_keep();
    ASSERT_TRUE(during.contains("on_download_completed();")) << during.join('\n').toStdString();
    EXPECT_TRUE(during.contains("on_download_progress_change(\"100\");"));
    // The firmware timer must be stopped once the download is done.
    EXPECT_TRUE(window.take().contains("stop TimerFirmware"));
    const QString file = get_data_folder() + "/Downloads/fw_5.zip";
    ASSERT_EQ(read_file(file), HttpFixture::pattern(firmware_size));

    take_scripts();
    // Three steps in order, each with an empty message.
    EXPECT_EQ(flash(), (QStringList{"on_flash_status_changed(\"1\",\"\");", "on_flash_status_changed(\"2\",\"\");",
                                    "on_flash_status_changed(\"3\",\"\");"}));
    EXPECT_EQ(read_file(watch->push_dir() + "/qorvupdate.zip"), HttpFixture::pattern(firmware_size));
    EXPECT_TRUE(log_has("[Debug] percent =" ));

    // The same firmware again: the file is there with the right digest.
    seen.clear();
    // With the file present and the right digest, nothing is downloaded again: the only script is
    // the completion, with no progress.
    download(sha1_of_file(file));
    EXPECT_EQ(seen, QStringList{"on_download_completed();"});
}

TEST_F(FirmwareFlowTest, RejectedDroppedAndRefused)
{
    const QString file = get_data_folder() + "/Downloads/manual.zip";
    write_file(file, QByteArray(700000, 'm'));
    {
        auto watch = current_watch();
        // RetCode 0 rejects the firmware: step 1 reports the server's message with a hint
        // appended, and nothing is pushed.
        verdict = R"({"RetCode":"0","RetMessage":"SHA-1 \"mismatch\""})";
        flash_firmware_manual(file, "", "SN1");
        TimerAdbPushTimer();
        EXPECT_EQ(take_scripts().last(),
                  QString::fromUtf8("on_flash_status_changed(\"1\",\"SHA-1 \\\"mismatch\\\",请检查是否下载文件损坏。\");"));
        EXPECT_FALSE(QFile::exists(watch->push_dir() + "/qorvupdate.zip"));
    }
    verdict = R"({"RetCode":"1"})";
    {
        // The simulated watch drops the push, so step 2 fails, and a device check must follow.
        auto watch = current_watch({"--push-fault=drop"});
        flash_firmware_manual(file, "2", "SN1");
        TimerAdbPushTimer();
        EXPECT_TRUE(take_scripts().contains(
            QString::fromUtf8("on_flash_status_changed(\"2\",\"上传文件到手表失败。请检查手表连接。\");")));
        EXPECT_TRUE(log_has("[Info] device changed! probing...")) << "the device check ran after the failed push";
    }
    {
        // The service on the watch fails, so step 3 fails even though all 700000 bytes were
        // pushed.
        auto watch = current_watch({"--service-fault=fail"});
        flash_firmware_manual(file, "2", "SN1");
        TimerAdbPushTimer();
        EXPECT_TRUE(take_scripts().contains(QString::fromUtf8("on_flash_status_changed(\"3\",\"flash错误，请重新尝试\");")));
        EXPECT_EQ(read_file(watch->push_dir() + "/qorvupdate.zip").size(), 700000) << "the push itself went through";
    }
}

} // namespace
