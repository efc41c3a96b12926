/*
 * Asks the update server for a newer client and downloads its package through the engine. Once the
 * download completes, it checks the MD5, unpacks the package into "Upgrades" and writes
 * "Upgrade.sh" for the next start. check_app_upgrade leads to download_upgrade and
 * StartUpgradeDownload, which starts the Upgrade timer; each TimerUpgradeTimer tick polls the
 * engine and calls prepare_upgrade on completion. fields_lock guards the fields and the gid that
 * these steps share. unzip_upgrade and extract_entry flatten the package and bound its size, and
 * the script names the first file extracted.
 */
#include "update/upgrade.h"

#include "adb/cmd_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/helpers.h"
#include "shell/page_interface.h"
#include "update/aria2_client.h"
#include "update/firmware.h"
#include "update/update_server.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QRegularExpression>
#include <QSettings>

#include <zip.h>

const char client_version[] = TARN_CLIENT_VERSION;
const bool upgrade_check_at_start = true;

namespace {

QMutex fields_lock;
UpgradeFields fields;
QString upgrade_gid;

QString upgrades_folder()
{
    return get_data_folder() + "/Upgrades";
}

bool fetched_securely(const QString &url)
{
    return url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Numbers are truncated to integers, so 3 gives "3" and 12.7 gives "12"; other types give an empty
// string.
QString text_at(const QJsonObject &object, const char *key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    return v.isString() ? v.toString() : v.isDouble() ? QString::number(qint64(v.toDouble())) : QString();
}

// One entry written to `target`, refusing to go past `budget` bytes.
bool extract_entry(zip_t *archive, zip_uint64_t index, const QString &target, qint64 &budget)
{
    zip_file_t *entry = zip_fopen_index(archive, index, 0);
    if (!entry)
        return false;
    QSaveFile out(target);
    bool ok = out.open(QIODevice::WriteOnly);
    char buffer[1 << 16];
    while (ok) {
        const zip_int64_t n = zip_fread(entry, buffer, sizeof buffer);
        // A read error fails the entry, and a zero-length read ends it.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        // budget is shared by all entries of one archive, and each 64 KiB chunk is charged before
        // it is written. With 100000 bytes left and a 150000-byte entry, the second chunk brings
        // it to -31072 and the entry fails. The uncommitted QSaveFile then leaves any existing
        // target as it was.
        budget -= n;
        ok = budget >= 0 && out.write(buffer, n) == n;
    }
    zip_fclose(entry);
    return ok && out.commit();
}

} // namespace

UpgradeFields upgrade_fields()
{
    QMutexLocker lock(&fields_lock);
    return fields;
}

// A plain code-unit comparison: "2.1" is newer than "2.0", and an equal string is not.
bool version_is_newer(const QString &offered, const QString &current)
{
    return QString::compare(offered, current, Qt::CaseSensitive) > 0;
}

bool allow_insecure_updates()
{
    try {
        const QSettings ini(get_data_folder() + "/tarnpc.ini", QSettings::IniFormat);
        return ini.value(QStringLiteral("allow_insecure_updates"), false).toBool();
    } catch (const IoError &) {
        return false;
    }
}

void check_app_upgrade()
{
    const QString url = update_server_base() + "/Rest/DeviceFacade/PCClientUpdateQuery?format=json&os=WinXP";
    Logger.debug("app upgrade check :" + url);
    const QString reply = http_get(url);
    Logger.debug(reply);
    const QJsonObject answer = QJsonDocument::fromJson(reply.toUtf8()).object();
    // Only a RetCode of "1" means an offer is present; any other reply ends the check.
    if (text_at(answer, "RetCode") != QLatin1String("1"))
        return;
    const QJsonObject info = answer.value("Info").toObject();
    const QString offered = text_at(info, "Version");
    const QString current = QString::fromLatin1(client_version);
    if (!version_is_newer(offered, current)) {
        Logger.info(QStringLiteral("Your version is latest."));
        return;
    }
    Logger.info("Current version is " + current + ", found new version:" + offered + ", will download and update.");
    bool size_ok = false;
    // A missing Size gives an empty string, which does not parse, so the offer is dropped.
    const int size = text_at(info, "Size").toInt(&size_ok, 10);
    if (!size_ok) {
        Logger.error("the update server's Info.Size is not a number: " + text_at(info, "Size"));
        return;
    }
    const QString download_url = text_at(info, "DownloadUrl");
    // The package is a program we will run: only over https, where the
    // server is who it says it is, unless tarnpc.ini allows otherwise.
    if ((!fetched_securely(url) || !fetched_securely(download_url)) && !allow_insecure_updates()) {
        Logger.warn("the upgrade is not offered over https; not downloading " + download_url);
        return;
    }
    download_upgrade(offered, download_url, text_at(info, "MD5"), size);
}

void download_upgrade(const QString &version, const QString &url, const QString &md5, int size)
{
    Logger.info(QStringLiteral("download_upgrade %1,%2,%3,%4").arg(version, url, md5).arg(size));
    {
        QMutexLocker lock(&fields_lock);
        fields.upgrade_url = url;
        fields.upgrade_filename = file_name_from_url(url);
        fields.upgrade_size = size;
        fields.upgrade_version = version;
        fields.upgrade_md5 = md5;
    }
    StartUpgradeDownload();
}

void StartUpgradeDownload()
{
    AriaStartEngine();
    UpgradeFields f;
    {
        QMutexLocker lock(&fields_lock);
        fields.upgrade_downloaded_dir = upgrades_folder();
        // prepare_upgrade later reads the package from this path, built from the URL's trimmed
        // file name.
        fields.upgrade_downloaded_filename = upgrades_folder() + "/" + trim_blanks_and_controls(fields.upgrade_filename);
        f = fields;
    }
    const QString gid = AriaAddUri(f.upgrade_url, f.upgrade_downloaded_dir);
    {
        QMutexLocker lock(&fields_lock);
        upgrade_gid = gid;
    }
    with_page_window([](PageWindow &w) { w.start_timer(WindowTimer::Upgrade); });
}

void TimerUpgradeTimer()
{
    QString gid;
    {
        QMutexLocker lock(&fields_lock);
        gid = upgrade_gid;
    }
    const DownloadProgress p = poll_download(gid);
    // Logs on every tick whose percent is a multiple of 20, including 0 while the total is still
    // 0.
    if (p.percent % 20 == 0)
        Logger.debug("downloaded :" + p.sizes + "/" + QString::number(p.percent));
    if (p.status.status == QLatin1String("complete")) {
        with_page_window([](PageWindow &w) { w.stop_timer(WindowTimer::Upgrade); });
        prepare_upgrade();
    }
}

void prepare_upgrade()
{
    const UpgradeFields f = upgrade_fields();
    const QString file = f.upgrade_downloaded_filename;
    QString actual;
    try {
        actual = md5_of_file(file).toUpper();
    } catch (const IoError &e) {
        Logger.error(QString::fromLocal8Bit(e.what()));
        return;
    }
    Logger.info("md5 of " + file + " is " + actual + ", expecting " + f.upgrade_md5.toUpper());
    // Both sides are upper-cased, so the server's MD5 may use either case. A mismatch leaves the
    // package in place and writes no script.
    if (actual != f.upgrade_md5.toUpper())
        return;
    const QString installer = unzip_upgrade(file);
    if (installer.isEmpty())
        return;
    // The package is removed only after a successful unpack.
    QFile::remove(file);
    // Written aside and renamed into place: a crash or a full disk never
    // leaves half a script for the next start to run.
    QSaveFile script(upgrades_folder() + "/Upgrade.sh");
    const QByteArray text = upgrade_script(installer);
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size() || !script.commit())
        Logger.error("cannot write " + script.fileName() + ": " + script.errorString());
}

QByteArray upgrade_script(const QString &installer)
{
    // Single quotes keep every character of the name literal; "./" keeps a
    // bare name from being looked up on PATH or read as an option.
    QByteArray quoted = "'./" + installer.toUtf8().replace("'", "'\\''") + "'";
    // An installer named a'b.exe becomes './a'\''b.exe'.
    return "#!/bin/sh\n" + quoted + " /SILENT /NOCANCEL /NORESTART /SUPPRESSMSGBOXES /CLOSEAPPLICATIONS\n";
}

QString unzip_upgrade(const QString &package, qint64 max_total)
{
    const QString base = upgrades_folder();
    Logger.info("unziping " + package);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(package).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        Logger.info(QStringLiteral("unzip fail!"));
        return QString();
    }
    QString first;
    bool ok = true;
    qint64 budget = max_total;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; ok && i < count; ++i) {
        const char *stored = zip_get_name(archive, zip_uint64_t(i), 0);
        if (!stored) {
            ok = false;
            break;
        }
        // Stored folders are dropped: every file lands directly in
        // "Upgrades", and a name such as "../x" cannot leave it.
        const QString name = QString::fromUtf8(stored).section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
        // "pkg/bin\setup.exe" becomes "setup.exe", and a folder entry such as "pkg/" gives an
        // empty name and is skipped. Two entries with the same last segment land on one file, and
        // the later one replaces the earlier.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        ok = extract_entry(archive, zip_uint64_t(i), base + "/" + name, budget);
        // first is the first file actually extracted; upgrade_script names it as the installer,
        // and it gets execute permission below.
        if (ok && first.isEmpty())
            first = name;
    }
    // Closes the archive without writing anything back to it.
    zip_discard(archive);
    if (!ok) {
        Logger.info(QStringLiteral("unzip fail!"));
        return QString();
    }
    if (!first.isEmpty())
        QFile::setPermissions(base + "/" + first, QFile::permissions(base + "/" + first) | QFileDevice::ExeOwner
                                                      | QFileDevice::ExeUser);
    return first;
}

void reset_upgrade_flow()
{
    QMutexLocker lock(&fields_lock);
    fields = UpgradeFields();
    upgrade_gid.clear();
}
