/*
 * Finds which executable listens on a local TCP port by reading /proc. The net/tcp table gives the
 * listening socket's inode, socket_owner_pid maps that inode to a process, and the process's exe
 * link gives the path.
 */
#include "adb/daemon_locate.h"

#include "log/logger.h"
#include "platform/proc_net.h"

#include <QFile>

QString get_process_path(qint64 pid, const QString &proc_root)
{
    return read_link(proc_root + "/" + QString::number(pid) + "/exe");
}

QString get_port_owner_path(int port, const QString &proc_root)
{
    QFile table(proc_root + "/net/tcp");
    if (!table.open(QIODevice::ReadOnly)) {
        Logger.error("IOError: cannot read " + table.fileName() + ": " + table.errorString());
        return QString();
    }
    const quint64 inode = listening_inode(parse_proc_net_tcp(table.readAll()), quint16(port));
    if (inode == 0)
        return QString();
    const qint64 pid = socket_owner_pid(inode, proc_root);
    return pid < 0 ? QString() : get_process_path(pid, proc_root);
}
