#pragma once
// Bringing new firmware onto the watch: download through the engine with
// live progress, a check by the update server, the push with progress, and
// the flash command; every step is reported to the page.

#include "update/aria2_client.h"

#include <QString>

// The state of the flow (the fields the window keeps for it).
struct FirmwareFields {
    QString firmware_url;
    QString firmware_device_no;
    QString firmware_target_version;
    QString firmware_sn;
    QString firmware_filename;
    QString firmware_downloaded_file;
    QString firmware_downloaded_dir;
    int firmware_size = 0;
    QString adb_push_local_file;
    QString adb_push_firmware_target_version;
    QString adb_push_sn;
};
FirmwareFields firmware_fields();

// Page calls.
QString download_firmware(const QString &url, int target_version, const QString &sn, int size, const QString &sha1);
void flash_downloaded_firmware();
void flash_firmware_manual(const QString &local_file, const QString &firmware_target_version, const QString &sn);

// Window-thread steps.
void StartFirmwareDownload();
void TimerFirmwareTimer();
void TimerAdbPushTimer();
void push_and_flash_firmware(const QString &file, const QString &version, const QString &sn);
// The server's "RetCode" for the file (empty when it gave none); throws
// IoError when the file cannot be read.
QString verify_firmware(const QString &file, const QString &version, const QString &sn);

// Forgets the flow's state; for tests.
void reset_firmware_flow();
