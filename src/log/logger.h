#pragma once
// The one process-wide log, "tarnpc.log" in the data folder.
//
// Every line is opened, appended and closed under one lock, so the file is
// complete whenever a call returns and other programs can read it meanwhile.

#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>

// Lines below this level are dropped; 1 (Info) unless started with "-debug".
extern std::atomic<int> MinLogLevel;

class TLogger {
public:
    TLogger() = default;
    TLogger(const TLogger &) = delete;
    TLogger &operator=(const TLogger &) = delete;

    void debug(const QString &log) { WriteLog(log, 0); }
    void info(const QString &log) { WriteLog(log, 1); }
    void warn(const QString &log) { WriteLog(log, 2); }
    void error(const QString &log) { WriteLog(log, 3); }

    // Writes one line. A line that cannot be written (data folder or file not
    // writable) is lost and false comes back; the caller goes on either way.
    bool WriteLog(const QString &Log, int LogLevel);
    // printf-style form of WriteLog.
    bool WriteLogF(int LogLevel, const char *format, ...) __attribute__((format(printf, 3, 4)));

private:
    std::mutex FCSLock;
};

extern TLogger Logger;

// Each text of the list as a Debug line of its own, in order.
void debug_lines(const QStringList &lines);

// "hh:nn:ss.zzz" + blank + tag + message + CR LF, UTF-8; exposed for tests.
QByteArray format_log_line(const QString &message, int level);
