#pragma once
// Reading the kernel's table of IPv4 TCP sockets (/proc/net/tcp).

#include <QList>
#include <QString>
#include <QtGlobal>

struct TcpRow {
    quint32 local_addr = 0; // in network byte order, as the kernel stores it
    quint16 local_port = 0;
    quint32 remote_addr = 0;
    quint16 remote_port = 0;
    int state = 0;          // the kernel's numbering: 0x0A is listening
    quint64 inode = 0;
};

// Parses the text of /proc/net/tcp; lines that do not parse are skipped.
QList<TcpRow> parse_proc_net_tcp(const QByteArray &text);

// Dotted form of an address in network byte order.
QString dotted_address(quint32 addr);

// The socket inode of the listener on `port` bound to 0.0.0.0 or 127.0.0.1.
// Rows are taken in address order and the last match decides, so a loopback
// listener wins over a wildcard one. 0 when none matches.
quint64 listening_inode(QList<TcpRow> rows, quint16 port);

// The process that holds socket `inode` open, found through
// <proc_root>/PID/fd; -1 when none of the visible processes does.
qint64 socket_owner_pid(quint64 inode, const QString &proc_root);

// The target of a symbolic link as stored (not resolved); empty on failure.
QString read_link(const QString &path);
