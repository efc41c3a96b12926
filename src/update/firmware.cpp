/*
 * Drives the firmware update from page requests through window timers. download_firmware records
 * the target in shared fields. If a file with the expected SHA-1 is already present, it reports
 * the download complete; otherwise it starts an engine download, and the Firmware timer reports
 * its progress until it completes. A flash request stores the file, version and serial number and
 * starts the AdbPush timer, whose tick runs server verification, the adb push and the flash
 * command, reporting steps "1", "2" and "3" to the page. fields_lock guards the fields, the gid
 * and the last verification message, which page calls and timer ticks share.
 */
#include "update/firmware.h"

#include "adb/adb_push.h"
#include "adb/cmd_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/chrome_exec.h"
#include "shell/helpers.h"
#include "shell/page_interface.h"
#include "update/aria2_client.h"
#include "update/update_server.h"
#include "watch/channel.h"
#include "watch/current_device.h"
#include "watch/detection.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QUrl>

#include <atomic>
#include <cmath>

namespace {

QMutex fields_lock;
FirmwareFields fields;
QString firmware_gid;
QString last_verify_message;
// From the flash request until the flow ends: a second request meanwhile
// would start a second push of the same file.
std::atomic<bool> flash_running{false};

// Every caller passes a message only when that step failed.
void flash_status(const char *step, const QString &message = QString())
{
    ChromeExec(script_call(QStringLiteral("on_flash_status_changed"), {QString::fromLatin1(step), message}));
}

void request_flash(const QString &file, const QString &version, const QString &sn)
{
    // exchange returns the old value, so only the request that turns the flag from false to true
    // goes on. TimerAdbPushTimer or reset_firmware_flow clears it.
    if (flash_running.exchange(true)) {
        Logger.warn(QStringLiteral("a firmware flash is already running; this request is ignored"));
        return;
    }
    {
        QMutexLocker lock(&fields_lock);
        fields.adb_push_local_file = file;
        fields.adb_push_firmware_target_version = version;
        fields.adb_push_sn = sn;
    }
    // The push runs on the window's timer tick, using the fields just stored.
    with_page_window([](PageWindow &w) { w.start_timer(WindowTimer::AdbPush); });
}

// Every byte outside letters, digits and "-._~" is encoded, so "a&b#c" becomes "a%26b%23c".
QString query_value(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

FirmwareFields firmware_fields()
{
    QMutexLocker lock(&fields_lock);
    return fields;
}

QString download_firmware(const QString &url, int target_version, const QString &sn, int size, const QString &sha1)
{
    Logger.info(QStringLiteral("download_firmware %1,%2,%3,%4,%5").arg(url).arg(target_version).arg(sn).arg(size).arg(sha1));
    const QString name = trim_blanks_and_controls(file_name_from_url(url));
    const QString dir = get_data_folder() + "/Downloads";
    const QString file = dir + "/" + name;
    {
        // These are recorded before the name is checked, so even a rejected URL replaces the
        // previous target.
        QMutexLocker lock(&fields_lock);
        fields.firmware_url = url;
        fields.firmware_target_version = QString::number(target_version);
        fields.firmware_sn = sn;
        fields.firmware_device_no = get_current_device_no();
        fields.firmware_filename = name;
        fields.firmware_size = size;
        fields.firmware_downloaded_file = file;
        fields.firmware_downloaded_dir = dir;
    }
    if (name.isEmpty()) {
        Logger.error("download_firmware: the url names no file: " + url);
        return QString();
    }
    Logger.debug("checking file:" + file);
    // A file with the expected SHA-1 skips the download; any other file under that name is deleted
    // before downloading again.
    if (QFileInfo(file).isFile()) {
        Logger.debug("file exists:" + file + " checing checksum.");
        const QString digest = sha1_of_file(file);
        Logger.debug("sha1 of " + file + " is " + digest + ", expecting " + sha1);
        if (digest == sha1) {
            Logger.debug(QStringLiteral("skip download, flash directly"));
            ChromeExec(script_call(QStringLiteral("on_download_completed")));
            return QString();
        }
        Logger.debug("delete wrong file [" + file + "] and continue to download.");
        QFile::remove(file);
    }
    StartFirmwareDownload();
    return QString();
}

void StartFirmwareDownload()
{
    AriaStartEngine();
    const FirmwareFields f = firmware_fields();
    const QString gid = AriaAddUri(f.firmware_url, f.firmware_downloaded_dir);
    {
        QMutexLocker lock(&fields_lock);
        firmware_gid = gid;
    }
    with_page_window([](PageWindow &w) { w.start_timer(WindowTimer::Firmware); });
}

void TimerFirmwareTimer()
{
    // The gid is copied under the lock so that the RPC poll runs without holding it.
    QString gid;
    {
        QMutexLocker lock(&fields_lock);
        gid = firmware_gid;
    }
    const DownloadProgress p = poll_download(gid);
    ChromeExec(script_call(QStringLiteral("on_download_info_change"), {p.sizes}));
    Logger.debug("downloaded :" + p.sizes + "/" + QString::number(p.percent));
    ChromeExec(script_call(QStringLiteral("on_download_progress_change"), {QString::number(p.percent)}));
    // Any other status keeps the timer polling.
    if (p.status.status == QLatin1String("complete")) {
        with_page_window([](PageWindow &w) { w.stop_timer(WindowTimer::Firmware); });
        ChromeExec(script_call(QStringLiteral("on_download_completed")));
    }
}

void flash_downloaded_firmware()
{
    Logger.info(QStringLiteral("begin to push downloaded firmware"));
    const FirmwareFields f = firmware_fields();
    request_flash(f.firmware_downloaded_file, f.firmware_target_version, f.firmware_sn);
}

void flash_firmware_manual(const QString &local_file, const QString &firmware_target_version, const QString &sn)
{
    Logger.info("flashing firmware manually:" + local_file + "," + firmware_target_version + "," + sn);
    request_flash(local_file, firmware_target_version, sn);
}

void TimerAdbPushTimer()
{
    // The timer is stopped first, so each start of the AdbPush timer leads to exactly one push.
    with_page_window([](PageWindow &w) { w.stop_timer(WindowTimer::AdbPush); });
    const FirmwareFields f = firmware_fields();
    push_and_flash_firmware(f.adb_push_local_file, f.adb_push_firmware_target_version, f.adb_push_sn);
    // Cleared once the push returns, whether it succeeded or reported a failure, so the next flash
    // request is accepted.
    flash_running = false;
}

QString verify_firmware(const QString &file, const QString &version, const QString &sn)
{
    const QString checksum = sha1_of_file(file).toLower();
    Logger.debug("sha1 of " + file + " is " + checksum);
    Logger.info(QStringLiteral("verifing_firmware"));
    // Percent-encoded: a serial number holding "&" or "#" must not change
    // the request.
    QString url = update_server_base() + "/Rest/DeviceFacade/MobileSromVerify?format=json&checkSum="
                  + query_value(checksum) + "&sn=" + query_value(sn);
    if (!version.isEmpty())
        url += "&version=" + query_value(version);
    Logger.debug(url);
    const QString reply = http_get(url);
    Logger.debug(reply);
    const QJsonObject answer = QJsonDocument::fromJson(reply.toUtf8()).object();
    // RetCode and RetMessage may arrive as strings or numbers. A number such as 1 becomes "1"; any
    // other type becomes an empty string.
    const auto text_at = [&](const char *key) {
        const QJsonValue v = answer.value(QLatin1String(key));
        return v.isString() ? v.toString() : v.isDouble() ? QString::number(v.toDouble()) : QString();
    };
    const QString code = text_at("RetCode");
    {
        QMutexLocker lock(&fields_lock);
        // Kept for push_and_flash_firmware, which shows it when the server rejects the file.
        last_verify_message = text_at("RetMessage");
    }
    Logger.info("result is " + code);
    return code;
}

void push_and_flash_firmware(const QString &file, const QString &version, const QString &sn)
{
    flash_status("1");
    QString code;
    try {
        code = verify_firmware(file, version, sn);
    } catch (const IoError &e) {
        Logger.error(QString::fromLocal8Bit(e.what()));
        return;
    }
    // Any code except "0" accepts the file; a missing code counts as a rejection.
    if (code.isEmpty() || code == QLatin1String("0")) {
        QString message;
        {
            QMutexLocker lock(&fields_lock);
            message = last_verify_message;
        }
        flash_status("1", message + QString::fromUtf8(",请检查是否下载文件损坏。"));
        return;
    }
    const qint64 size = get_file_size(file);
    flash_status("2");
    Logger.info(QStringLiteral("pushing downloaded firmware"));
    const QString device = get_current_device_no();
    if (!adb_push(device, file, QStringLiteral("/sdcard/qorvupdate.zip"), size)) {
        Logger.error(QStringLiteral("push Error!"));
        flash_status("2", QString::fromUtf8("上传文件到手表失败。请检查手表连接。"));
        adb_hot_check();
        return;
    }
    Logger.info(QStringLiteral("push ok!"));
    const QString reply = watch_flash(device);
    // Only this exact reply counts as a successful flash.
    if (reply == QLatin1String("<TNRES>OK</TNRES>"))
        flash_status("3");
    else
        flash_status("3", QString::fromUtf8("flash错误，请重新尝试"));
}

void reset_firmware_flow()
{
    QMutexLocker lock(&fields_lock);
    fields = FirmwareFields();
    firmware_gid.clear();
    last_verify_message.clear();
    flash_running = false;
}
