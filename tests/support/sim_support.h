#pragma once
// The real adb server with a private HOME, and simulated watches connected
// to it: the rig for everything that talks to a watch through adb.

#include "test_support.h"

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

class PrivateAdbServer {
public:
    PrivateAdbServer();
    // Stops the server it started, by process id if need be.
    ~PrivateAdbServer();
    bool running() const { return pid_ > 0; }
    // Runs the system's adb with the private HOME; output merged.
    QString adb(const QStringList &args, int *exit_code = nullptr,
                const QProcessEnvironment &extra = QProcessEnvironment()) const;

private:
    QTemporaryDir home_;
    ScopedEnv env_;
    qint64 pid_ = -1;
};

class SimWatch {
public:
    explicit SimWatch(const QStringList &switches = {});
    ~SimWatch();
    bool started() const { return port_ != 0; }
    QString serial() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString push_dir() const { return push_dir_.path(); }
    // `adb connect`, then waits until adb lists the watch as a device.
    bool plug(const PrivateAdbServer &adb);
    // Ends the simulator: for adb the watch is gone.
    void unplug();

private:
    QProcess process_;
    QTemporaryDir push_dir_;
    quint16 port_ = 0;
};

// One request to whatever listens on 127.0.0.1:5038, read until the peer
// closes or `ms` pass. `closed` tells which.
QByteArray exchange_on_5038(const QByteArray &request, int ms, bool *closed = nullptr);
