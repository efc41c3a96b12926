/*
 * Chooses, once per run, which adb program to use, and runs adb requests through it. select_adb
 * checks the atomic `selected` flag, then checks it again under selection_lock, then probes. The
 * probe prefers the executable that owns port 5037 and falls back to the program folder's adb. It
 * stores the path only when the " version" output starts with "Android Debug Bridge". run_adb
 * selects first and runs nothing without a selection. The fatal handler and the selection state
 * share the same lock.
 */
#include "adb/adb_tool.h"

#include "adb/adb_server_locate.h"
#include "log/logger.h"
#include "platform/paths.h"

#include <QMutex>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::atomic<bool> adb_pushing{false};

namespace {

QMutex selection_lock;
std::atomic<bool> selected{false};
QString selected_path; // written under selection_lock, read once `selected` is set

void report_and_exit(const QString &message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // _Exit ends the process at once, without running atexit handlers or static destructors.
    std::_Exit(1);
}

AdbFatalHandler fatal_handler = report_and_exit;

} // namespace

void select_adb()
{
    if (selected.load())
        return;
    QMutexLocker lock(&selection_lock);
    if (selected.load())
        return;

    QString path = locate_adb_server();
    Logger.info("probing adb: " + path);
    if (path.isEmpty()) {
        path = program_folder() + "/adb";
        Logger.info("no adb server found,using bundled adb.exe");
    }
    const QStringList out = run_cmd(path, cmd_args({QStringLiteral("version")}));
    if (!out.isEmpty())
        Logger.info(out.first());
    if (out.isEmpty() || !out.first().startsWith(QLatin1String("Android Debug Bridge"))) {
        fatal_handler(QStringLiteral("Cannot start adb, exit."));
        // If the handler returns, as a test recorder does, nothing is stored. Later calls then
        // probe again, and run_adb returns no lines.
        return;
    }
    selected_path = path;
    // The path is stored before the flag, so any reader that sees `selected` as true also sees the
    // path.
    selected.store(true);
}

bool adb_selected()
{
    return selected.load();
}

QString adb_path()
{
    return selected.load() ? selected_path : QString();
}

QStringList run_adb(const QStringList &argv, const QProcessEnvironment &extra_env)
{
    select_adb();
    if (!selected.load())
        return {};
    CmdArgs args = cmd_args(argv);
    args.text.prepend(QLatin1Char(' '));
    return run_cmd(selected_path, args, extra_env);
}

int set_env(const QString &name, const QString &value)
{
    const QByteArray key = name.toLocal8Bit();
    const int rc = value.isNull() ? ::unsetenv(key.constData())
                                  : ::setenv(key.constData(), value.toLocal8Bit().constData(), 1);
    return rc == 0 ? 0 : errno;
}

void set_adb_fatal_handler(AdbFatalHandler handler)
{
    QMutexLocker lock(&selection_lock);
    // An empty handler restores the default, which reports and exits.
    fatal_handler = handler ? std::move(handler) : AdbFatalHandler(report_and_exit);
}

void reset_adb_selection()
{
    QMutexLocker lock(&selection_lock);
    selected.store(false);
    selected_path.clear();
}
