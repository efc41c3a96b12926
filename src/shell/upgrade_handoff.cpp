/*
 * Finds and launches a client upgrade script left in the data folder's "Upgrades" directory.
 * upgrade_pending tests the fixed path from pending_upgrade_script, and hand_over_upgrade shows
 * the notice, stops the adb server, renames the script to "Upgrade.started.sh" and runs it
 * detached. If the rename fails, it runs the script under its original name.
 */
#include "shell/upgrade_handoff.h"

#include "adb/adb_tool.h"
#include "log/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

const char upgrade_notice[] = "已准备好给您升级塔恩助手新版本。";

QString pending_upgrade_script(const QString &data_folder)
{
    return data_folder + "/Upgrades/Upgrade.sh";
}

bool upgrade_pending(const QString &data_folder)
{
    return QFileInfo(pending_upgrade_script(data_folder)).isFile();
}

QString hand_over_upgrade(const QString &data_folder, const std::function<void(const QString &)> &show_notice)
{
    show_notice(QString::fromUtf8(upgrade_notice));
    run_adb({QStringLiteral("kill-server")});

    const QString upgrades = data_folder + "/Upgrades";
    const QString pending = pending_upgrade_script(data_folder);
    QString script = upgrades + "/Upgrade.started.sh";
    // rename(2) replaces a leftover from an earlier hand-off in one step.
    if (std::rename(QFile::encodeName(pending).constData(), QFile::encodeName(script).constData()) != 0) {
        Logger.warn("cannot rename " + pending + ", starting it in place");
        // The script keeps its pending name here, so upgrade_pending stays true and the next start
        // hands it over again.
        script = pending;
    }

    QProcess installer;
    installer.setProgram(QStringLiteral("/bin/sh"));
    installer.setArguments({script});
    installer.setWorkingDirectory(upgrades + "/");
    installer.setStandardInputFile(QProcess::nullDevice());
    installer.setStandardOutputFile(QProcess::nullDevice());
    installer.setStandardErrorFile(QProcess::nullDevice());
    installer.startDetached();
    return script;
}
