/*
 * Parses /proc/net/tcp text into rows, then finds which process listens on a local port.
 * listening_inode picks the socket inode of a matching listener, and socket_owner_pid scans each
 * numeric PID folder's fd links for the text "socket:[inode]". read_link gives the raw link text
 * that this scan compares against.
 */
#include "platform/proc_net.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

namespace {

// The kernel's listening state as it appears in the st column.
const int tcp_listen = 0x0A;

bool parse_endpoint(const QByteArray &field, quint32 &addr, quint16 &port)
{
    const qsizetype colon = field.indexOf(':');
    if (colon != 8)
        return false; // IPv4 rows only
    bool ok_addr = false, ok_port = false;
    // The kernel prints the raw 32-bit address as a native integer, so
    // reading it back as one gives the bytes in network order again.
    addr = field.left(colon).toUInt(&ok_addr, 16);
    port = quint16(field.mid(colon + 1).toUInt(&ok_port, 16));
    return ok_addr && ok_port;
}

} // namespace

QString read_link(const QString &path)
{
    char buf[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
    // A result that fills the whole buffer may be cut short, so it counts as a failure, as do an
    // error (-1) and an empty target.
    if (n <= 0 || size_t(n) >= sizeof buf)
        return QString();
    return QFile::decodeName(QByteArray(buf, n));
}

QList<TcpRow> parse_proc_net_tcp(const QByteArray &text)
{
    QList<TcpRow> rows;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() < 10 || !f[0].endsWith(':'))
            continue;
        TcpRow row;
        bool ok_state = false, ok_inode = false;
        if (!parse_endpoint(f[1], row.local_addr, row.local_port)
            || !parse_endpoint(f[2], row.remote_addr, row.remote_port))
            continue;
        row.state = f[3].toInt(&ok_state, 16);
        row.inode = f[9].toULongLong(&ok_inode);
        if (ok_state && ok_inode)
            rows.append(row);
    }
    return rows;
}

QString dotted_address(quint32 addr)
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = addr;
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

quint64 listening_inode(QList<TcpRow> rows, quint16 port)
{
    auto key = [](const TcpRow &r) {
        return std::make_tuple(ntohl(r.local_addr), r.local_port, ntohl(r.remote_addr), r.remote_port);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const TcpRow &a, const TcpRow &b) { return key(a) < key(b); });
    quint64 inode = 0;
    for (const TcpRow &row : rows) {
        if (row.state != tcp_listen || row.local_port != port)
            continue;
        const QString addr = dotted_address(row.local_addr);
        if (addr == QLatin1String("0.0.0.0") || addr == QLatin1String("127.0.0.1"))
            inode = row.inode;
    }
    return inode;
}

qint64 socket_owner_pid(quint64 inode, const QString &proc_root)
{
    const QString wanted = QStringLiteral("socket:[%1]").arg(inode);
    const QDir root(proc_root);
    const QStringList pids = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QDir fds(root.filePath(pid + "/fd"));
        const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : entries) {
            if (read_link(fds.filePath(fd)) == wanted)
                return id;
        }
    }
    return -1;
}
