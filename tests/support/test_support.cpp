/*
 * Implements the shared test helpers. ScopedEnv remembers whether a variable was set and what it
 * held, then restores or unsets it on destruction; TempDataHome builds on it with a temporary
 * folder. The fake adb script appends each run to a calls file, which calls() parses back into
 * argument lists. The log readers strip a UTF-8 byte-order mark, split lines on CRLF and can cut
 * off time stamps.
 */
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdlib>

ScopedEnv::ScopedEnv(const char *name, std::optional<QByteArray> value)
    : name_(name)
{
    // Keeps "unset" apart from "set to empty", so the destructor restores exactly the earlier
    // state.
    if (qEnvironmentVariableIsSet(name))
        old_ = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        qputenv(name_.constData(), *old_);
    else
        qunsetenv(name_.constData());
}

TempDataHome::TempDataHome()
    : env_("XDG_DATA_HOME", QFile::encodeName(dir_.path()))
{
}

QByteArray TempDataHome::log_bytes() const
{
    return read_file(log_path());
}

QStringList TempDataHome::log_lines() const
{
    QByteArray bytes = log_bytes();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
    // A trailing CRLF leaves an empty last element, which is dropped here.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList TempDataHome::log_bodies() const
{
    QStringList bodies;
    for (const QString &line : log_lines()) {
        // Continuation lines of a multi-line message carry no stamp.
        const bool stamped = line.size() > 13 && line.at(2) == QLatin1Char(':') && line.at(12) == QLatin1Char(' ');
        bodies << (stamped ? line.mid(13) : line);
    }
    return bodies;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void write_file(const QString &path, const QByteArray &bytes, bool executable)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // If the file cannot be opened, the whole test process ends instead of returning an error.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(bytes);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

FakeProgramFolder::FakeProgramFolder() = default;
FakeProgramFolder::~FakeProgramFolder() = default;

void FakeProgramFolder::write_adb(const QByteArray &body)
{
    // Each run writes "---" and then one "[arg]" line per argument to the calls file beside the
    // script, before body runs.
    const QByteArray prelude =
        "#!/bin/sh\n"
        "calls=\"$(dirname \"$0\")/calls\"\n"
        "echo --- >> \"$calls\"\n"
        "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$calls\"; done\n";
    write_file(adb(), prelude + body, true);
}

QList<QStringList> FakeProgramFolder::calls() const
{
    QList<QStringList> runs;
    const QStringList lines = QString::fromUtf8(read_file(dir_.path() + "/calls")).split('\n');
    for (const QString &line : lines) {
        // Lines before the first "---" are ignored, and mid() strips the surrounding brackets.
        if (line == QLatin1String("---"))
            runs.append(QStringList());
        else if (line.startsWith('[') && !runs.isEmpty())
            runs.last().append(line.mid(1, line.size() - 2));
    }
    return runs;
}

QByteArray fake_adb_answering_version(const QByteArray &rest)
{
    return "if [ \"$1\" = version ]; then\n"
           "  printf 'Android Debug Bridge version 1.0.41\\nVersion 29.0.6-debian\\n'\n"
           "  exit 0\n"
           "fi\n" + rest;
}

QString capture_path(const QString &name)
{
    return QStringLiteral(TARN_CAPTURES_DIR) + "/" + name;
}

bool wait_until(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    // Checks done first, so a predicate that is already true returns at once. A run can overshoot
    // ms by one 20 ms sleep.
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}
