#pragma once
// Keeping the client up to date: at start the update server is asked for a
// newer client; its package is downloaded through the engine, checked by
// MD5, unpacked into "Upgrades", and a script is left there that the next
// start hands over to.

#include <QString>

struct UpgradeFields {
    QString upgrade_url;
    QString upgrade_version;
    QString upgrade_filename;
    QString upgrade_downloaded_filename;
    QString upgrade_downloaded_dir;
    int upgrade_size = 0;
    QString upgrade_md5;
};
UpgradeFields upgrade_fields();

extern const char client_version[];
extern const bool upgrade_check_at_start;

void check_app_upgrade();
void download_upgrade(const QString &version, const QString &url, const QString &md5, int size);
void StartUpgradeDownload();
void TimerUpgradeTimer();
void prepare_upgrade();

// Unpacks every entry of `package` straight into the data folder's
// "Upgrades" (stored folders dropped, nothing written anywhere else, at most
// `max_total` bytes in all). The name the first file landed under, or
// empty.
QString unzip_upgrade(const QString &package, qint64 max_total = qint64(1) << 30);

// The script that starts `installer` (a file in "Upgrades") with the
// installer's five switches.
QByteArray upgrade_script(const QString &installer);

// True when `offered` sorts after `current` code unit by code unit.
bool version_is_newer(const QString &offered, const QString &current);

// tarnpc.ini's allow_insecure_updates: installers fetched over plain http
// are run only when it is true.
bool allow_insecure_updates();

void reset_upgrade_flow();
