/*
 * Resolves the program's folders: the data folder follows the XDG data-home rule, falls back to
 * HOME, and is created on demand, while the program folder comes from the running executable
 * unless a test override is set. The override is shared state read and written under one mutex.
 */
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace {
// Guards folder_override between set_program_folder and program_folder.
QMutex folder_lock;
QString folder_override;

QString xdg_data_home()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules say a relative value is invalid and must be ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        throw IoError("cannot form the data folder: neither XDG_DATA_HOME nor HOME is set");
    return QDir::cleanPath(home + "/.local/share");
}
} // namespace

QString get_data_folder()
{
    const QString folder = xdg_data_home() + "/TarnWatch";
    // mkpath also creates missing parents, e.g. ~/.local/share itself on a fresh account.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        throw IoError(("cannot create the data folder " + folder).toStdString());
    return folder;
}

QString program_folder()
{
    {
        QMutexLocker lock(&folder_lock);
        if (!folder_override.isEmpty())
            return folder_override;
    }
    // /proc/self/exe works before (and without) an application object.
    return QFileInfo(QFileInfo("/proc/self/exe").canonicalFilePath()).absolutePath();
}

void set_program_folder(const QString &folder)
{
    QMutexLocker lock(&folder_lock);
    folder_override = folder;
}
