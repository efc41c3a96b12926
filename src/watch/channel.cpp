#include "watch/channel.h"

#include "adb/adb_tool.h"
#include "log/logger.h"

#include <QMutex>
#include <QTcpSocket>

#include <atomic>

namespace {

const char watch_host[] = "127.0.0.1";
const int local_port = 5038;
const int watch_port = 5928;
const int connect_timeout_ms = 10000;

QMutex exchange_lock;
std::atomic<int> read_timeout_ms{30000};

QString command_request(const QString &command)
{
    return QStringLiteral("<TNCMD>") + command + QStringLiteral("</TNCMD>");
}

// Logged as "description/message"; our errors nest nothing, so both halves
// are the message.
QString fail(QTcpSocket &socket, const QString &message)
{
    Logger.error(message + "/" + message);
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
    }
    socket.abort();
    return QStringLiteral("FAIL");
}

} // namespace

void set_watch_read_timeout_ms(int ms)
{
    read_timeout_ms.store(ms);
}

void watch_forward(const QString &serial)
{
    debug_lines(run_adb({QStringLiteral("-s"), serial, QStringLiteral("forward"),
                         QStringLiteral("tcp:%1").arg(local_port), QStringLiteral("tcp:%1").arg(watch_port)}));
}

QString watch_exchange(const QString &serial, const QString &request)
{
    QMutexLocker lock(&exchange_lock);
    watch_forward(serial);

    QTcpSocket socket;
    socket.connectToHost(QString::fromLatin1(watch_host), local_port);
    if (!socket.waitForConnected(connect_timeout_ms))
        return fail(socket, socket.errorString());

    const QByteArray bytes = request.toUtf8();
    if (socket.write(bytes) != bytes.size() || !socket.waitForBytesWritten(connect_timeout_ms))
        return fail(socket, socket.errorString());
    Logger.debug(request);

    QByteArray reply;
    for (;;) {
        if (socket.waitForReadyRead(read_timeout_ms.load())) {
            reply += socket.readAll();
            continue;
        }
        reply += socket.readAll();
        if (socket.error() == QAbstractSocket::SocketTimeoutError && socket.state() == QAbstractSocket::ConnectedState)
            return fail(socket, QStringLiteral("the watch did not answer within %1 ms").arg(read_timeout_ms.load()));
        break; // closed by the service (or a read error): keep what arrived
    }
    const QString result = QString::fromUtf8(reply);
    Logger.debug(result);
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.disconnectFromHost();
    return result;
}

QString strip_reply_tags(const QString &reply)
{
    if (reply.size() <= 15)
        return QString();
    return reply.mid(7, reply.size() - 15);
}

QString watch_protocol_check(const QString &serial)
{
    const QString reply = watch_exchange(serial, command_request(QStringLiteral("protocol-version")));
    // Through adb's forward a watch whose service is not running yet looks
    // like a service that accepts and closes at once. Reporting that watch
    // as unsupported would be wrong: it only needs its service started,
    // which the retry does.
    if (reply == QLatin1String("FAIL") || reply.isEmpty())
        return QStringLiteral("FAIL");
    Logger.debug("< " + reply);
    const QString body = strip_reply_tags(reply);
    Logger.info(body);
    return body == QLatin1String("1") ? QStringLiteral("SUPPORTED") : QStringLiteral("UNSUPPORTED");
}

namespace {

// An exchange framed by its word at Info and the request and reply at Debug.
QString worded_exchange(const QString &serial, const QString &word, const QString &command)
{
    const QString request = command_request(command);
    Logger.info(word);
    Logger.debug("> " + request);
    const QString reply = watch_exchange(serial, request);
    Logger.debug("< " + reply);
    return reply;
}

} // namespace

QString watch_activate(const QString &serial, const QString &argument)
{
    return worded_exchange(serial, QStringLiteral("activate"), "activate " + argument);
}

QString watch_deactivate(const QString &serial)
{
    return worded_exchange(serial, QStringLiteral("deactivate"), QStringLiteral("deactivate"));
}

QString watch_flash(const QString &serial)
{
    const QString request = command_request(QStringLiteral("flash"));
    Logger.info("> " + request);
    const QString reply = watch_exchange(serial, request);
    Logger.info("< " + reply);
    return reply;
}
