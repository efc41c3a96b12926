/*
 * Runs the built program as a child process, with its binary, UI files, data home and runtime
 * directory in folders held by the harness. A shell script stands in for adb unless use_real_adb
 * replaces it. start launches the program, finds its page on debugging port 9000 and connects the
 * CdpClient. The page calls click, type and screenshot go through that connection, so they only
 * work after start succeeds.
 */
#include "program_harness.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QThread>

namespace {

// Recursive copy of files and folders. QFile::copy never overwrites an existing target, and its
// result is ignored.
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
    // Empty when the file cannot be opened, for example before the program has written its log.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

ProgramHarness::ProgramHarness()
{
    QFile::copy(TARNPC_BINARY, program_.path() + "/tarnpc");
    copy_tree(QStringLiteral(TARN_UI_DIR), program_.path() + "/ui");
    // Installs the default fake adb at once, so a test that sets no script still has one that
    // answers version and an empty devices listing.
    set_adb_script(QByteArray());
}

ProgramHarness::~ProgramHarness()
{
    // Kills the program and waits up to 10 s for it to end.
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
    // The preamble answers version and devices and exits. body runs for every other command; with
    // an empty body those commands print nothing and exit with status 0. Truncate replaces any
    // earlier script, and owner execute is added after writing.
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
    // real_adb_ later keeps start from redirecting HOME.
    QFile::link("/usr/bin/adb", program_.path() + "/adb");
    real_adb_ = true;
}

void ProgramHarness::use_real_aria2()
{
    QFile::link("/usr/bin/aria2c", program_.path() + "/tarnpc_downloader");
}

void ProgramHarness::write_data_file(const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(data_folder());
    QFile f(data_folder() + "/" + name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

bool ProgramHarness::click(const QString &selector)
{
    // The selector is made into a JS string literal by serializing a one-element JSON array and
    // cutting the brackets. The element is scrolled to the middle and the centre of its box
    // returned. A null result converts to an empty object, which means the element was not found.
    const QJsonObject box = eval(QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return null;"
                                                " e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                                                " return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()")
                                     .arg(QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)))
                                .toObject();
    if (box.isEmpty())
        return false;
    // Press, then release, at the same point; a failed command ends the click with false.
    for (const char *type : {"mousePressed", "mouseReleased"}) {
        if (!cdp_.command("Input.dispatchMouseEvent",
                          QJsonObject{{"type", type}, {"x", box.value("x")}, {"y", box.value("y")},
                                      {"button", "left"}, {"clickCount", 1}},
                          10000))
            return false;
    }
    return true;
}

bool ProgramHarness::type(const QString &selector, const QString &text)
{
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    // Where the element has select(), its existing text is selected, so the inserted text replaces
    // it.
    if (!eval(QStringLiteral("(() => { const e = document.querySelector(%1); if (!e) return false;"
                             " e.focus(); e.select && e.select(); return true; })()").arg(quoted)).toBool())
        return false;
    // Input.insertText types into whatever now has focus.
    return cdp_.command("Input.insertText", QJsonObject{{"text", text}}, 10000).has_value();
}

bool ProgramHarness::screenshot(const QString &path)
{
    // The PNG arrives base64-encoded in result.data.
    const std::optional<QJsonObject> reply = cdp_.command("Page.captureScreenshot", QJsonObject{{"format", "png"}}, 20000);
    if (!reply)
        return false;
    QFile f(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Succeeds only when at least one decoded byte was written.
    return f.open(QIODevice::WriteOnly)
           && f.write(QByteArray::fromBase64(reply->value("result").toObject().value("data").toString().toLatin1())) > 0;
}

bool ProgramHarness::start(QString *why)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Pointing the XDG folders at the harness's own directories keeps the program's data and
    // runtime files away from the user's.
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
    // Waits up to 60 s for the page on port 9000.
    const std::optional<QString> ws = CdpClient::find_page(9000, "/ui/index.html", 60000);
    if (!ws) {
        *why = "the page never showed up on the debugging port";
        return false;
    }
    if (!cdp_.connect_to(*ws)) {
        *why = "cannot connect to " + *ws;
        return false;
    }
    // Polls up to 300 times with 100 ms pauses, about 30 s plus evaluation time, until the
    // document has loaded and the page's app object exists.
    for (int i = 0; i < 300; ++i) {
        if (eval("document.readyState === 'complete' && typeof app === 'object'").toBool())
            return true;
        QThread::msleep(100);
    }
    *why = "the page did not finish loading";
    return false;
}
