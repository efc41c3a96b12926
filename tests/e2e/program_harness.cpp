#include "program_harness.h"

#include <QDir>
#include <QFile>
#include <QThread>

namespace {

void copy_tree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copy_tree(entry.filePath(), to + "/" + entry.fileName());
        else
            QFile::copy(entry.filePath(), to + "/" + entry.fileName());
    }
}

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

ProgramHarness::ProgramHarness()
{
    QFile::copy(TARNPC_BINARY, program_.path() + "/tarnpc");
    copy_tree(QStringLiteral(TARN_UI_DIR), program_.path() + "/ui");
    set_adb_script(QByteArray());
}

ProgramHarness::~ProgramHarness()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QString ProgramHarness::log_text() const
{
    return QString::fromUtf8(read_all(data_folder() + "/tarnpc.log"));
}

void ProgramHarness::set_adb_script(const QByteArray &body)
{
    const QString adb = program_.path() + "/adb";
    QFile f(adb);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write("#!/bin/sh\n"
            "if [ \"$1\" = version ]; then\n"
            "  printf 'Android Debug Bridge version 1.0.41\\nVersion 29.0.6-debian\\n'; exit 0\n"
            "fi\n"
            "if [ \"$1\" = devices ]; then printf 'List of devices attached\\n\\n'; exit 0; fi\n" + body);
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

void ProgramHarness::use_real_adb()
{
    QFile::remove(program_.path() + "/adb");
    QFile::link("/usr/bin/adb", program_.path() + "/adb");
    real_adb_ = true;
}

bool ProgramHarness::start(QString *why)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", data_home_.path());
    env.insert("XDG_RUNTIME_DIR", runtime_.path());
    // With Debian's adb the program must share the test's adb HOME.
    if (!real_adb_)
        env.insert("HOME", data_home_.path());
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(program_.path() + "/tarnpc", {QStringLiteral("-debug")});
    if (!process_.waitForStarted()) {
        *why = "the program did not start";
        return false;
    }
    const std::optional<QString> ws = CdpClient::find_page(9000, "/ui/index.html", 60000);
    if (!ws) {
        *why = "the page never showed up on the debugging port";
        return false;
    }
    if (!cdp_.connect_to(*ws)) {
        *why = "cannot connect to " + *ws;
        return false;
    }
    for (int i = 0; i < 300; ++i) {
        if (eval("document.readyState === 'complete' && typeof app === 'object'").toBool())
            return true;
        QThread::msleep(100);
    }
    *why = "the page did not finish loading";
    return false;
}
