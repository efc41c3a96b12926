#pragma once
// Handing over to a client upgrade that an earlier run downloaded and left
// ready as "Upgrades/Upgrade.sh" in the data folder.

#include <QString>

#include <functional>

extern const char upgrade_notice[];

QString pending_upgrade_script(const QString &data_folder);
bool upgrade_pending(const QString &data_folder);

// Shows the notice (and waits for it), stops the adb server so the installer
// can replace adb, and starts the script detached with /bin/sh in the
// "Upgrades" folder. The script is renamed first, so it is handed over once:
// an installer that fails cannot keep every later start from opening the
// window. Returns the path the script was started from.
QString hand_over_upgrade(const QString &data_folder,
                          const std::function<void(const QString &)> &show_notice);
