/*
 * Drives a browser's DevTools endpoint from test code by spinning a local QEventLoop for every
 * wait, so each call blocks until its answer, a disconnect or a timer ends the loop. find_page
 * polls the HTTP target list for the page's WebSocket address, and connect_to opens that socket.
 * command tags each request with an increasing id and waits for the message carrying the same id;
 * evaluate builds on command.
 */
#include "cdp_client.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

std::optional<QString> CdpClient::find_page(int port, const QString &url_suffix, int timeout_ms)
{
    QNetworkAccessManager net;
    QElapsedTimer clock;
    clock.start();
    // One attempt can take 3 s plus the 200 ms pause, so the polling may overrun timeout_ms by one
    // attempt.
    while (clock.elapsed() < timeout_ms) {
        QNetworkReply *reply = net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A request that has not finished after 3 s ends the wait anyway; its partial or empty
        // body parses as no pages.
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonArray pages = QJsonDocument::fromJson(reply->readAll()).array();
        reply->deleteLater();
        for (const QJsonValue &page : pages) {
            const QJsonObject o = page.toObject();
            if (o.value("type").toString() == "page" && o.value("url").toString().endsWith(url_suffix))
                return o.value("webSocketDebuggerUrl").toString();
        }
        QThread::msleep(200);
    }
    return std::nullopt;
}

bool CdpClient::connect_to(const QString &ws_url, int timeout_ms)
{
    QEventLoop loop;
    QObject::connect(&socket_, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket_, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    // Connecting, disconnecting or the timer ends the wait; the result is read from the socket
    // state, not from which of them fired.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    socket_.open(QUrl(ws_url));
    loop.exec();
    return socket_.state() == QAbstractSocket::ConnectedState;
}

std::optional<QJsonObject> CdpClient::command(const QString &method, const QJsonObject &params, int timeout_ms)
{
    // Ids are unique per client, so a late reply to an earlier timed-out command is ignored by
    // later waits.
    const int id = next_id_++;
    std::optional<QJsonObject> answer;
    QEventLoop loop;
    auto c = QObject::connect(&socket_, &QWebSocket::textMessageReceived, &loop, [&](const QString &text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // Events carry no id, so toInt gives 0, which never matches because ids start at 1.
        if (message.value("id").toInt() == id) {
            answer = message;
            loop.quit();
        }
    });
    auto d = QObject::connect(&socket_, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    socket_.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"params", params}}).toJson(QJsonDocument::Compact)));
    loop.exec();
    // Both connections are removed because the lambda captures locals by reference and must not
    // fire after return.
    QObject::disconnect(c);
    QObject::disconnect(d);
    // nullopt means a time-out or a disconnect.
    return answer;
}

QJsonValue CdpClient::evaluate(const QString &expression, QString *error, int timeout_ms)
{
    const std::optional<QJsonObject> reply = command(
        "Runtime.evaluate",
        QJsonObject{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, timeout_ms);
    if (!reply) {
        if (error)
            *error = QStringLiteral("no answer to: ") + expression;
        return QJsonValue(QJsonValue::Undefined);
    }
    const QJsonObject result = reply->value("result").toObject();
    // The DevTools reply nests exceptionDetails beside the evaluation's own result inside the
    // outer result object.
    if (result.contains("exceptionDetails")) {
        if (error)
            *error = QString::fromUtf8(QJsonDocument(result.value("exceptionDetails").toObject()).toJson());
        return QJsonValue(QJsonValue::Undefined);
    }
    if (error)
        error->clear();
    const QJsonObject value = result.value("result").toObject();
    // A script value of undefined also gives an undefined QJsonValue, but with error cleared,
    // which tells it apart from a failure.
    if (value.value("type").toString() == "undefined")
        return QJsonValue(QJsonValue::Undefined);
    // returnByValue makes the page serialize the value into this member.
    return value.value("value");
}
