/*
 * Runs the system's adb server under a temporary HOME and starts simulated watches that adb
 * connects to over TCP. A server is found by looking in /proc/net/tcp for a listener on port 5037
 * and mapping its socket inode to the owning process. PrivateAdbServer starts a server, and later
 * kills it, only when none was listening at construction. SimWatch learns its port from the
 * simulator's first output line.
 */
#include "sim_support.h"

#include "platform/proc_net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>

#include <signal.h>

namespace {

qint64 adb_server_pid()
{
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const quint64 inode = listening_inode(parse_proc_net_tcp(table.readAll()), 5037);
    // An inode of 0 means nothing listens on 5037, which is reported as -1.
    return inode ? socket_owner_pid(inode, "/proc") : -1;
}

} // namespace

PrivateAdbServer::PrivateAdbServer()
    : env_("HOME", QFile::encodeName(home_.path()))
{
    if (adb_server_pid() > 0)
        return; // someone else's server: leave it alone, tests skip
    adb({"start-server"});
    // pid_ is assigned inside the predicate. If no server appears within 10 s it stays at 0 or
    // below, running() is false, and the destructor does nothing.
    wait_until([&] { return (pid_ = adb_server_pid()) > 0; }, 10000);
}

PrivateAdbServer::~PrivateAdbServer()
{
    if (pid_ <= 0)
        return;
    adb({"kill-server"});
    // If port 5037 still belongs to the same process after 5 s, that process is killed outright.
    if (!wait_until([&] { return adb_server_pid() != pid_; }, 5000))
        ::kill(pid_t(pid_), SIGKILL);
}

QString PrivateAdbServer::adb(const QStringList &args, int *exit_code, const QProcessEnvironment &extra) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("/usr/bin/adb", args);
    p.waitForFinished(120000);
    if (exit_code)
        *exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

SimWatch::SimWatch(const QStringList &switches)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(TARNPC_SIM, QStringList{"--port", "0", "--push-dir", push_dir_.path()} + switches);
    if (!process_.waitForReadyRead(10000))
        return;
    const QByteArray line = process_.readLine().trimmed();
    // The port is the number after the last colon of the first line. A line with no number there
    // gives 0, and started() is then false.
    port_ = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
}

SimWatch::~SimWatch()
{
    unplug();
}

bool SimWatch::plug(const PrivateAdbServer &adb)
{
    adb.adb({"connect", serial()});
    return wait_until([&] { return adb.adb({"devices"}).contains(serial() + "\tdevice"); }, 10000);
}

void SimWatch::unplug()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QByteArray exchange_on_5038(const QByteArray &request, int ms, bool *closed)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", 5038);
    QByteArray reply;
    if (closed)
        *closed = false;
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QElapsedTimer t;
    t.start();
    // Leaving the connected state means the peer closed; the final readAll picks up bytes that
    // arrived before the close.
    while (t.elapsed() < ms) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            reply += socket.readAll();
            if (closed)
                *closed = true;
            break;
        }
        socket.waitForReadyRead(100);
        reply += socket.readAll();
    }
    return reply;
}
