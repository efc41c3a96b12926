#include "platform/single_instance.h"

#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const char instance_name[] = "1245E4B5-3490-4B13-88AF-BFDB6632E182";
}

QString single_instance_lock_path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = (!runtime.isEmpty() && QFileInfo(runtime).isDir()) ? runtime : get_data_folder();
    return folder + "/" + instance_name;
}

bool acquire_single_instance()
{
    const QByteArray path = QFile::encodeName(single_instance_lock_path());
    // O_CLOEXEC matters: adb and the download engine outlive us as daemons,
    // and an inherited descriptor would keep the lock held after we end.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw IoError("cannot open the single-instance lock " + path.toStdString() + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return false;
        throw IoError("cannot take the single-instance lock " + path.toStdString() + ": " + std::strerror(err));
    }
    // The descriptor stays open on purpose: the kernel drops the lock when
    // the process ends, however it ends.
    return true;
}
