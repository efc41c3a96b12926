#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: the test decides each
// reply; one thread per connection, so a stalled reply blocks nothing else.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct HttpRequest {
    QByteArray method, path, body;
    QList<QByteArray> headers;
};

struct HttpReply {
    HttpReply() = default;
    HttpReply(int s, QByteArray type, QByteArray b)
        : status(s), content_type(std::move(type)), body(std::move(b)) {}
    int status = 200;
    QByteArray content_type = "text/plain";
    QByteArray body;
    QByteArray location;        // for redirects
    bool stall_after_headers = false;
    qint64 generated_size = -1; // serve this many bytes of a pattern instead of `body`
};

class HttpFixture {
public:
    using Handler = std::function<HttpReply(const HttpRequest &)>;
    // Listens on `port`, or on any free one with 0.
    explicit HttpFixture(Handler handler, quint16 port = 0);
    ~HttpFixture();
    quint16 port() const { return port_; }
    QByteArray url(const QByteArray &path) const;
    QList<HttpRequest> requests() const;

    // The bytes a generated reply carries, from `offset` on.
    static QByteArray pattern(qint64 size, qint64 offset = 0);

private:
    void serve();
    void handle(int client);

    Handler handler_;
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    QList<HttpRequest> requests_;
    std::thread thread_;
    std::vector<std::thread> workers_;
};
