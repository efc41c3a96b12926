#include "shell/form_chrome.h"

#include "adb/adb_tool.h"
#include "log/logger.h"
#include "platform/paths.h"

#include <QDir>

const char client_version[] = TARN_CLIENT_VERSION;

TForm_chrome::TForm_chrome(const QStringList &arguments, QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("TARN Watch"));
    resize(802, 602);
    FormCreate(arguments);
}

void TForm_chrome::FormCreate(const QStringList &arguments)
{
    Logger.info(QStringLiteral(" Started, Version ") + client_version);
    if (arguments == QStringList{QStringLiteral("-debug")})
        MinLogLevel.store(0);

    const QString data_folder = get_data_folder();
    for (const char *sub : {"Cookies", "Downloads", "Upgrades"})
        QDir(data_folder).mkpath(QString::fromLatin1(sub));

    run_adb({QStringLiteral("start-server")});
}
