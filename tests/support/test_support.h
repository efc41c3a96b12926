#pragma once
// Small helpers shared by the tests: temporary folders, environment
// overrides, a scripted fake adb and reading back the log.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <ostream>
#include <optional>

// Sets (or unsets, with std::nullopt) one environment variable for the
// lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, std::optional<QByteArray> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> old_;
};

// A private data home: XDG_DATA_HOME points into a fresh temporary folder
// for as long as the object lives.
class TempDataHome {
public:
    TempDataHome();
    QString root() const { return dir_.path(); }
    QString data_folder() const { return dir_.path() + "/TarnWatch"; }
    QString log_path() const { return data_folder() + "/tarnpc.log"; }
    QByteArray log_bytes() const;
    // The log as lines, without the byte-order mark.
    QStringList log_lines() const;
    // The same without time stamps: tag and message ("[Info] ...").
    QStringList log_bodies() const;

private:
    QTemporaryDir dir_;
    ScopedEnv env_;
};

QByteArray read_file(const QString &path);
void write_file(const QString &path, const QByteArray &bytes, bool executable = false);

// A program folder of its own with an `adb` shell script in it. Every run
// appends its arguments to `calls` in the folder, one "[arg]" per line after
// a "---" line, then runs `body` with "$@" set as given.
class FakeProgramFolder {
public:
    FakeProgramFolder();
    ~FakeProgramFolder();
    QString path() const { return dir_.path(); }
    QString adb() const { return dir_.path() + "/adb"; }
    void write_adb(const QByteArray &body);
    // One QStringList per adb run, in order.
    QList<QStringList> calls() const;

private:
    QTemporaryDir dir_;
};

// A body for the fake adb that answers " version" like Debian's adb.
QByteArray fake_adb_answering_version(const QByteArray &rest = QByteArray());

// The folder with the captured outputs of a real adb.
QString capture_path(const QString &name);

// Polls `done` for up to `ms` milliseconds.
bool wait_until(const std::function<bool()> &done, int ms);

// Readable failure messages for Qt's texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
