#include "shell/startup.h"

#include "adb/adb_tool.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "shell/form_chrome.h"
#include "shell/upgrade_handoff.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

const char app_title[] = "TARN Watch";

void show_on_gui_thread(const std::function<void()> &show)
{
    if (QThread::currentThread() == qApp->thread())
        show();
    else
        QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
}

void fatal_message_and_exit(const QString &message)
{
    show_on_gui_thread([&] { QMessageBox::critical(nullptr, app_title, message); });
    std::_Exit(1);
}

} // namespace

int program_entry(int argc, char **argv)
{
    try {
        if (!acquire_single_instance())
            return 0; // another copy runs: end silently, touch nothing
    } catch (const IoError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tarnpc"));
    QApplication::setApplicationDisplayName(app_title);
    set_adb_fatal_handler(fatal_message_and_exit);

    QString data_folder;
    try {
        data_folder = get_data_folder();
    } catch (const IoError &e) {
        QMessageBox::critical(nullptr, app_title, QString::fromLocal8Bit(e.what()));
        return 1;
    }
    // Each run starts with an empty log; if the old one cannot go, this run
    // simply appends to it.
    QFile::remove(data_folder + "/tarnpc.log");

    if (upgrade_pending(data_folder)) {
        hand_over_upgrade(data_folder, [](const QString &notice) {
            QMessageBox::information(nullptr, app_title, notice);
        });
        // Give the installer time to start before we let go of the lock.
        QThread::msleep(2000);
        return 0;
    }

    TForm_chrome form(QApplication::arguments().mid(1));
    form.show();
    return app.exec();
}
