/*
 * Runs the aria2 download engine as a local daemon and drives it over JSON-RPC, with a token taken
 * from the engine's own config file. aria_secret reads that secret or creates it, and secret_lock
 * serializes that work. AriaStartEngine makes sure the file exists before launching the engine.
 * Every AriaCall wraps its method in a body carrying the token. The AddUri, TellStatus and poll
 * helpers turn replies into a gid, a status record, and display sizes with a percent.
 */
#include "update/aria2_client.h"

#include "adb/cmd_tool.h"
#include "adb/daemon_locate.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QThread>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int rpc_port = 6801;
const char endpoint[] = "http://127.0.0.1:6801/jsonrpc";
const int start_wait_ms = 10000;
QMutex secret_lock;

// The engine reports lengths and speeds as strings, so both forms are accepted: "2048" gives 2048
// and 12.6 gives 13. Anything unparsable, or of another type, gives 0.
qint64 read_number(const QJsonValue &v)
{
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok, 10);
        return ok ? n : 0;
    }
    if (v.isDouble())
        return qint64(std::llround(v.toDouble()));
    return 0;
}

// Eight random 32-bit words make 32 bytes, hex-encoded into a 64-character secret.
QString new_secret()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

} // namespace

QString aria_conf_path()
{
    return get_data_folder() + "/downloader.conf";
}

QString aria_secret()
{
    QMutexLocker lock(&secret_lock);
    const QString path = aria_conf_path();
    const QByteArray encoded = QFile::encodeName(path);
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        // Only a line longer than the 11-character "rpc-secret=" prefix counts, so an empty value
        // falls through to a new secret. On reuse the mode is narrowed again, which tightens a
        // file left readable by others.
        for (const QByteArray &line : existing.readAll().split('\n'))
            if (line.startsWith("rpc-secret=") && line.size() > 11) {
                ::chmod(encoded.constData(), 0600);
                return QString::fromLatin1(line.mid(11).trimmed());
            }
    }
    // Created owner-only from the first byte on: the secret is what keeps
    // other local users and web pages from driving the engine.
    const QString secret = new_secret();
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        const QByteArray text = "rpc-secret=" + secret.toLatin1() + "\n";
        const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        if (!ok)
            Logger.error("cannot write " + path);
    } else {
        Logger.error("cannot create " + path);
    }
    return secret;
}

void AriaStartEngine()
{
    if (!get_port_owner_path(rpc_port).isEmpty())
        return;
    const QString conf = aria_conf_path();
    // Called for its side effect: the file holds a secret before the engine reads it through
    // --conf-path, and later calls read the same value.
    aria_secret();
    cmd_daemon(program_folder() + "/tarnpc_downloader",
               cmd_args({QStringLiteral("--enable-rpc"), QStringLiteral("--rpc-listen-port"), QString::number(rpc_port),
                         QStringLiteral("-q"), QStringLiteral("-c"), QStringLiteral("-D"), "--conf-path=" + conf,
                         "--stop-with-process=" + QString::number(QCoreApplication::applicationPid())}));
    QElapsedTimer waited;
    waited.start();
    // Polls every 100 ms until something owns the port or 10 s pass, and returns without error on
    // timeout.
    while (get_port_owner_path(rpc_port).isEmpty() && waited.elapsed() < start_wait_ms)
        QThread::msleep(100);
}

QString aria_request_body(const QString &method, const QString &params, const QString &token)
{
    // The secret goes first as "token:<secret>", and params is spliced in as ready-made JSON. For
    // example, "shutdown" with no params and token "ab" gives params ["token:ab"].
    QString all = "\"token:" + json_escape(token) + "\"";
    if (!params.isEmpty())
        all += "," + params;
    return "{\"jsonrpc\":\"2.0\", \"id\":\"qwer\",\"method\":\"aria2." + method + "\",\"params\":[" + all + "]}";
}

QString AriaCall(const QString &method, const QString &params)
{
    return http_post_json(QString::fromLatin1(endpoint), aria_request_body(method, params, aria_secret()).toUtf8());
}

QString AriaAddUri(const QString &url, const QString &folder)
{
    const QString params = "[\"" + json_escape(url) + "\"],{\"dir\":\"" + json_escape(folder) + "\"}";
    const QString reply = AriaCall(QStringLiteral("addUri"), params);
    // An error reply has no string result, so the gid comes back empty.
    const QJsonValue result = QJsonDocument::fromJson(reply.toUtf8()).object().value("result");
    const QString gid = result.isString() ? result.toString() : QString();
    Logger.debug("AddUri" + params);
    Logger.debug("result:" + gid);
    return gid;
}

AriaStatus parse_aria_status(const QString &reply)
{
    const QJsonObject result = QJsonDocument::fromJson(reply.toUtf8()).object().value("result").toObject();
    AriaStatus s;
    s.completedLength = read_number(result.value("completedLength"));
    s.totalLength = read_number(result.value("totalLength"));
    s.downloadSpeed = read_number(result.value("downloadSpeed"));
    s.status = result.value("status").toString();
    return s;
}

AriaStatus AriaTellStatus(const QString &gid)
{
    return parse_aria_status(AriaCall(
        QStringLiteral("tellStatus"),
        "\"" + json_escape(gid) + "\",[\"status\",\"completedLength\",\"downloadSpeed\",\"totalLength\"]"));
}

void AriaShutdown()
{
    AriaCall(QStringLiteral("shutdown"), QString());
}

qint64 download_percent(qint64 completed, qint64 total)
{
    if (total == 0)
        return 0;
    // Under the default rounding mode, 1 of 8 is 12.5, which rounds to 12, and 3 of 8 is 37.5,
    // which rounds to 38.
    return qint64(std::nearbyint(double(completed) / double(total) * 100.0)); // ties to even
}

DownloadProgress poll_download(const QString &gid)
{
    DownloadProgress p;
    p.status = AriaTellStatus(gid);
    p.sizes = format_bytes(p.status.completedLength) + "/" + format_bytes(p.status.totalLength);
    p.percent = download_percent(p.status.completedLength, p.status.totalLength);
    return p;
}
