#pragma once
// Which program listens on a local TCP port.

#include <QString>

// The executable of the process listening on `port` on 0.0.0.0 or
// 127.0.0.1, or empty. `proc_root` is only changed by tests.
QString get_port_owner_path(int port, const QString &proc_root = QStringLiteral("/proc"));

// The executable of a process, or empty when it cannot be read (another
// user's process, a process that has ended).
QString get_process_path(qint64 pid, const QString &proc_root = QStringLiteral("/proc"));
