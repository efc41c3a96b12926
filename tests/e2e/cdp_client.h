#pragma once
// A small client of the browser's DevTools protocol: finds our page on the
// debugging port and evaluates script in it, waiting for the answer.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QWebSocket>

#include <optional>

class CdpClient {
public:
    // The WebSocket address of the first page whose address ends in
    // `url_suffix`, polling the port for up to `timeout_ms`.
    static std::optional<QString> find_page(int port, const QString &url_suffix, int timeout_ms);

    bool connect_to(const QString &ws_url, int timeout_ms = 10000);

    // Runs `expression` in the page (promises are awaited) and gives its
    // value; on an exception or time-out, `error` says what happened.
    QJsonValue evaluate(const QString &expression, QString *error = nullptr, int timeout_ms = 30000);

    // Sends a command and waits for its reply object.
    std::optional<QJsonObject> command(const QString &method, const QJsonObject &params, int timeout_ms);

private:
    QWebSocket socket_;
    int next_id_ = 1;
};
