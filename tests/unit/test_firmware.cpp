/*
 * Tests the firmware flow. download_firmware fetches a file through a JSON-RPC download engine and
 * polls its progress. push_and_flash_firmware asks the update server to verify the file, pushes it
 * with adb, then asks the watch to flash it; each stage reaches the page as an on_... script call
 * collected by take_scripts. FirmwareTest builds on WatchRigTest and points the update server
 * setting at an HTTP fixture whose verdict the tests change. It also writes a 300000-byte firmware
 * file and a fake adb whose push prints a recorded trace. A ScriptedService answers the flash
 * command in place of the watch, and RecordingWindow records timer starts and stops.
 */
#include "adb/daemon_locate.h"
#include "http_fixture.h"
#include "recording_window.h"
#include "scripted_service.h"
#include "shell/helpers.h"
#include "update/firmware.h"
#include "watch_rig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

// The final status script of a successful flash.
const QString flash_ok = "on_flash_status_changed(\"3\",\"\");";

class FirmwareTest : public WatchRigTest {
protected:
    void SetUp() override
    {
        WatchRigTest::SetUp();
        // When the base SetUp skipped the test, there is nothing more to set up.
        if (IsSkipped())
            return;
        reset_firmware_flow();
        set_current_device_no("W1");
        // The update server base is read from this settings file, which sends the verify requests
        // to the fixture.
        write_file(get_data_folder() + "/tarnpc.ini",
                   "[General]\nupdate_server_base=" + server.url("") + "/\n");
        QDir().mkpath(get_data_folder() + "/Downloads");
        firmware = get_data_folder() + "/Downloads/fw_2.zip";
        write_file(firmware, QByteArray(300000, 'f'));
        // The branch keys on the third argument; every other command falls through to the fake
        // watch behaviour.
        folder.write_adb(fake_watch_adb_with("if [ \"$3\" = push ]; then cat '"
                                             + capture_path("push-1MiB-trace-transport-rwx.txt").toUtf8()
                                             + "'; exit 0; fi\n"));
    }
    void TearDown() override
    {
        reset_firmware_flow();
        WatchRigTest::TearDown();
    }
    QStringList flow_scripts()
    {
        QStringList out;
        // Progress scripts depend on the recorded trace, so they are left out and only the status
        // changes are compared.
        for (const QString &s : take_scripts())
            if (!s.startsWith("on_adb_push_progress_change"))
                out << s;
        return out;
    }
    bool pushed() const
    {
        // Any recorded call naming push means the upload was attempted.
        for (const QStringList &call : folder.calls())
            if (call.contains("push"))
                return true;
        return false;
    }

    // The fixture's handler reads this member on each request, so a test can change the verdict
    // between runs.
    QByteArray verdict = R"({"RetCode":"7","RetMessage":"ok"})";
    HttpFixture server{[this](const HttpRequest &) { return HttpReply(200, "application/json", verdict); }};
    RecordingWindow window;
    QString firmware;
};

TEST(DownloadPercent, HalvesGoToEven)
{
    // Ties round to even: 1/8 is 12.5 and gives 12, 3/8 is 37.5 and gives 38, 1/200 is 0.5 and
    // gives 0, and 3/200 is 1.5 and gives 2. A zero total gives 0.
    const struct { qint64 done, total, percent; } cases[] = {
        {1, 8, 12}, {3, 8, 38}, {0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {8, 8, 100}, {1, 200, 0}, {3, 200, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(download_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST_F(FirmwareTest, CheckPushAndFlash)
{
    ScriptedService watch([](const QByteArray &) { return QByteArray("<TNRES>OK</TNRES>"); });
    push_and_flash_firmware(firmware, "3", "a&b#c");
    const QStringList all = take_scripts();
    // Status 1 marks the server check, 2 the push and 3 the flash. Only one progress script comes
    // from the trace.
    EXPECT_EQ(all, (QStringList{"on_flash_status_changed(\"1\",\"\");", "on_flash_status_changed(\"2\",\"\");",
                                "on_adb_push_progress_change(\"371\");", flash_ok}))
        << "17 packets of a 300000-byte file";
    const QUrlQuery query(QUrl(QString::fromLatin1(server.requests().last().path)));
    EXPECT_EQ(QUrl(QString::fromLatin1(server.requests().last().path)).path(), "/Rest/DeviceFacade/MobileSromVerify");
    EXPECT_EQ(query.queryItemValue("format"), "json");
    // The checksum sent is the file's SHA-1 in lower case. The serial is URL-encoded so its & and
    // # do not split the query.
    EXPECT_EQ(query.queryItemValue("checkSum"), sha1_of_file(firmware).toLower());
    EXPECT_EQ(query.queryItemValue("sn", QUrl::FullyDecoded), "a&b#c") << "the sn stays one value";
    EXPECT_EQ(query.queryItemValue("version"), "3");
    EXPECT_EQ(watch.requests(), QList<QByteArray>{"<TNCMD>flash</TNCMD>"});
    EXPECT_TRUE(log_bodies().contains("[Info] push ok!"));

    // An empty version leaves the version parameter out of the verify request.
    push_and_flash_firmware(firmware, "", "sn");
    EXPECT_FALSE(QUrlQuery(QUrl(QString::fromLatin1(server.requests().last().path))).hasQueryItem("version"));
}

TEST_F(FirmwareTest, ServerVerdicts)
{
    // Of these replies, only the one with RetCode 7 lets the push run. Otherwise the RetMessage,
    // escaped for a script string, leads the status 1 message, and a non-JSON reply gives an empty
    // message.
    const struct { QByteArray reply; bool passes; QString message; } cases[] = {
        {R"({"RetCode":"0","RetMessage":"校验\"失败\"\n第二行"})", false, QString::fromUtf8("校验\\\"失败\\\"\\n第二行")},
        {R"({"RetCode":"7"})", true, ""},
        {R"({"RetMessage":"no code"})", false, "no code"},
        {"<html>proxy error</html>", false, ""},
    };
    for (const auto &c : cases) {
        verdict = c.reply;
        // Clears the fake adb's call record so pushed() sees only this case's calls.
        QFile::remove(folder.path() + "/calls");
        ScriptedService watch([](const QByteArray &) { return QByteArray("<TNRES>OK</TNRES>"); });
        push_and_flash_firmware(firmware, "3", "sn");
        const QStringList scripts_seen = flow_scripts();
        EXPECT_EQ(pushed(), c.passes) << c.reply.toStdString();
        if (!c.passes) {
            EXPECT_EQ(scripts_seen.last(), "on_flash_status_changed(\"1\",\"" + c.message
                                               + QString::fromUtf8(",请检查是否下载文件损坏。\");"))
                << c.reply.toStdString();
        }
    }
}

TEST_F(FirmwareTest, FailedPushAndRefusedFlash)
{
    {
        // A watch answer other than OK ends the flow with status 3 and the flash error text.
        ScriptedService watch([](const QByteArray &) { return QByteArray("<TNRES>BUSY</TNRES>"); });
        push_and_flash_firmware(firmware, "3", "sn");
        EXPECT_EQ(flow_scripts().last(), QString::fromUtf8("on_flash_status_changed(\"3\",\"flash错误，请重新尝试\");"));
    }
    // Here the push itself fails with exit 1, which gives status 2 and an Error log line.
    folder.write_adb(fake_watch_adb_with("if [ \"$3\" = push ]; then echo 'adb: error: failed to copy'; exit 1; fi\n"));
    QFile::remove(folder.path() + "/calls");
    push_and_flash_firmware(firmware, "3", "sn");
    EXPECT_EQ(flow_scripts().last(), QString::fromUtf8("on_flash_status_changed(\"2\",\"上传文件到手表失败。请检查手表连接。\");"));
    EXPECT_TRUE(log_bodies().contains("[Error] push Error!"));
    EXPECT_TRUE(folder.calls().contains(QStringList{"devices"})) << "the device check runs at once";
}

TEST_F(FirmwareTest, UnreadableFileStopsAfterTheFirstStatus)
{
    push_and_flash_firmware(get_data_folder() + "/Downloads/gone.zip", "3", "sn");
    EXPECT_EQ(flow_scripts(), QStringList{"on_flash_status_changed(\"1\",\"\");"});
    EXPECT_FALSE(pushed());
}

TEST_F(FirmwareTest, OneFlashAtATime)
{
    // The first request starts the push timer. The second arrives while the flow is running, so it
    // is refused with one warning and the target version stays 3.
    flash_firmware_manual(firmware, "3", "sn");
    flash_firmware_manual(firmware, "4", "sn");
    EXPECT_EQ(window.take(), QStringList{"start TimerAdbPush"});
    EXPECT_EQ(firmware_fields().adb_push_firmware_target_version, "3");
    EXPECT_EQ(log_bodies().filter("[Warning] a firmware flash is already running").size(), 1);
    ScriptedService watch([](const QByteArray &) { return QByteArray("<TNRES>OK</TNRES>"); });
    // Running the timer handler by hand performs the whole push and flash.
    TimerAdbPushTimer();
    EXPECT_EQ(flow_scripts().last(), flash_ok);
    flash_downloaded_firmware(); // the flow ended: a new request is taken
    EXPECT_EQ(window.take(), (QStringList{"stop TimerAdbPush", "start TimerAdbPush"}));
}

class DownloadTest : public FirmwareTest {
protected:
    void SetUp() override
    {
        // The engine fixture must bind port 6801; if that port is busy, the test is skipped before
        // the base setup runs.
        if (engine.port() != 6801)
            GTEST_SKIP() << "port 6801 is taken";
        FirmwareTest::SetUp();
    }
    QJsonObject status = QJsonObject{{"completedLength", "1536"}, {"totalLength", "3145728"}, {"status", "active"}};
    HttpFixture engine{[this](const HttpRequest &r) {
        const QString method = QJsonDocument::fromJson(r.body).object().value("method").toString();
        // addUri answers with a gid, and every other method answers with the current status
        // object.
        const QJsonObject reply{{"id", "qwer"}, {"result", method == "aria2.addUri" ? QJsonValue("gid1") : QJsonValue(status)}};
        return HttpReply(200, "application/json", QJsonDocument(reply).toJson());
    }, 6801};
    QString sha1_upper() { return sha1_of_file(firmware); }
};

TEST_F(DownloadTest, GoodFileIsNotDownloadedAgain)
{
    // A file already present with the given size and upper-case SHA-1 counts as downloaded: no
    // engine request is sent, and the completed script runs at once.
    EXPECT_EQ(download_firmware("http://h/fw/fw_2.zip", 3, "sn", 300000, sha1_upper()), "");
    EXPECT_EQ(take_scripts(), QStringList{"on_download_completed();"});
    EXPECT_TRUE(engine.requests().isEmpty());
    EXPECT_EQ(firmware_fields().firmware_downloaded_file, firmware);

    // The same digest in lower case does not match: downloaded anew.
    download_firmware("http://h/fw/fw_2.zip", 3, "sn", 300000, sha1_upper().toLower());
    // The existing file is deleted, one addUri request is sent and the download timer starts, so
    // the download runs afresh.
    EXPECT_FALSE(QFile::exists(firmware));
    ASSERT_EQ(engine.requests().size(), 1);
    EXPECT_TRUE(engine.requests()[0].body.contains("\"aria2.addUri\""));
    EXPECT_EQ(window.take(), QStringList{"start TimerFirmware"});
}

TEST_F(DownloadTest, PollsReportProgressUntilComplete)
{
    download_firmware("http://h/fw/fw_9.zip", 3, "sn", 300000, "X");
    take_scripts();
    TimerFirmwareTimer();
    // 1536 bytes shows as 1.5 KB and 3145728 as 3 MB; 1536 of 3145728 rounds to 0 percent.
    EXPECT_EQ(take_scripts(), (QStringList{"on_download_info_change(\"1.5 KB/3 MB\");",
                                           "on_download_progress_change(\"0\");"}));
    status = QJsonObject{{"completedLength", "3145728"}, {"totalLength", "3145728"}, {"status", "complete"}};
    window.take();
    // When the status reads complete, the handler reports 100, runs the completed script and stops
    // its timer.
    TimerFirmwareTimer();
    EXPECT_EQ(take_scripts(), (QStringList{"on_download_info_change(\"3 MB/3 MB\");",
                                           "on_download_progress_change(\"100\");", "on_download_completed();"}));
    EXPECT_EQ(window.take(), QStringList{"stop TimerFirmware"});
}

TEST_F(DownloadTest, UrlWithoutAFileName)
{
    // A URL ending in a slash names no file, so nothing is requested and one error is logged.
    EXPECT_EQ(download_firmware("http://h/fw/", 3, "sn", 1, "X"), "");
    EXPECT_TRUE(engine.requests().isEmpty());
    EXPECT_EQ(log_bodies().filter("[Error] download_firmware: the url names no file").size(), 1);
}

} // namespace
