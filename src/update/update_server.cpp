/*
 * Gives the update server's base address, taken from the data folder's INI file when it sets one,
 * else the built-in default, with trailing slashes removed.
 */
#include "update/update_server.h"

#include "platform/paths.h"

#include <QSettings>

const char default_update_server_base[] = "https://update.tarnwatch.com";

QString update_server_base()
{
    QString base = QString::fromLatin1(default_update_server_base);
    try {
        const QSettings ini(get_data_folder() + "/tarnpc.ini", QSettings::IniFormat);
        base = ini.value(QStringLiteral("update_server_base"), base).toString();
    } catch (const IoError &) {
    }
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}
