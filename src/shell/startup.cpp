#include "shell/startup.h"

#include "adb/adb_tool.h"
#include "platform/paths.h"
#include "regions/cities.h"
#include "platform/single_instance.h"
#include "shell/bridge.h"
#include "shell/form_chrome.h"
#include "shell/upgrade_handoff.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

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

bool starts_remote_debugging(const char *arg)
{
    return std::strncmp(arg, "--remote-debugging", 18) == 0;
}

// The debugging port lets any local process drive the page and, through
// `app`, the watch: it is open only when asked for with "-debug", and no
// other way of opening it (environment, switches) is let through.
void configure_browser_engine(bool debug)
{
    if (debug)
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:9000");
    else
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    QByteArrayList kept;
    for (const QByteArray &flag : qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' '))
        if (!flag.isEmpty() && !starts_remote_debugging(flag.constData()))
            kept << flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.join(' '));
    // Chromium's sandbox refuses to run as root.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    register_bridge_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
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

    QStringList arguments;
    std::vector<char *> engine_argv{argv[0]};
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
        if (!starts_remote_debugging(argv[i]))
            engine_argv.push_back(argv[i]);
    }
    configure_browser_engine(arguments == QStringList{QStringLiteral("-debug")});
    int engine_argc = int(engine_argv.size());
    engine_argv.push_back(nullptr);

    QApplication app(engine_argc, engine_argv.data());
    region_tables(); // built now, so no page call waits for it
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

    // Declared first, destroyed last: joining the bridge thread waits for a
    // page call still running before the application object goes.
    TBridge bridge;
    TForm_chrome form(arguments, &bridge);
    form.show();
    return app.exec();
}
