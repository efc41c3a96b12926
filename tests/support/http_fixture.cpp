/*
 * Serves scripted HTTP/1.1 replies on the loopback interface for tests. The constructor binds and
 * listens, then runs serve() on a thread that accepts connections and starts one worker thread per
 * connection running handle(). handle() reads the requests of its connection one after another and
 * records each under lock_, so requests() can copy them from the test thread. It then asks the
 * handler for a reply and writes either its body or a generated pattern. The shared stop_ flag,
 * set by the destructor, ends every polling loop within about 50 ms; the accept thread is joined
 * before the workers because only that thread appends to workers_.
 */
#include "http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Loops because send may accept fewer bytes than asked. MSG_NOSIGNAL turns a closed peer into a
// failed return instead of a SIGPIPE.
bool send_all(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Reason phrase for the status line; any code not listed gets the generic text "Status".
const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

// The byte at absolute position at is 'a' + (at*7 + at/4093) mod 26, so any slice can be rebuilt
// from its offset alone. For example, at=0 gives 'a', at=1 gives 'h', and at=4093 gives (28651+1)
// mod 26 = 0, which is 'a'.
QByteArray HttpFixture::pattern(qint64 size, qint64 offset)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        const qint64 at = offset + i;
        out[i] = char('a' + (at * 7 + at / 4093) % 26);
    }
    return out;
}

HttpFixture::HttpFixture(Handler handler, quint16 port)
    : handler_(std::move(handler))
{
    // With port 0 the kernel picks a free port and getsockname reads it back. If any step fails,
    // the constructor returns with port_ still 0 and no thread running.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0
        || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpFixture::~HttpFixture()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    for (std::thread &w : workers_)
        w.join();
    ::close(fd_);
}

QByteArray HttpFixture::url(const QByteArray &path) const
{
    return "http://127.0.0.1:" + QByteArray::number(port_) + path;
}

QList<HttpRequest> HttpFixture::requests() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

void HttpFixture::serve()
{
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 50 ms timeout makes the loop re-check stop_ instead of blocking in accept.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            workers_.emplace_back([this, client] {
                handle(client);
                ::close(client);
            });
    }
}

// Serves any number of requests on one connection; bytes left in `in` after a body are the start
// of the next request.
void HttpFixture::handle(int client)
{
    QByteArray in;
    char buf[65536];
    for (;;) {
        // Read one request: headers, then as much body as they announce.
        qsizetype end = in.indexOf("\r\n\r\n");
        while (end < 0 && !stop_) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0)
                return;
            in.append(buf, n);
            end = in.indexOf("\r\n\r\n");
        }
        if (end < 0)
            return;
        HttpRequest request;
        // Splitting on '\n' and trimming drops the '\r'. A first line of "GET /x HTTP/1.1" gives
        // method GET and path /x; missing words become empty.
        const QList<QByteArray> lines = in.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qint64 length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray h = lines[i].trimmed();
            request.headers << h;
            // The header name is matched without regard to case, and mid(15) skips the 15
            // characters of "content-length:". "Content-Length: 42" gives 42, and a later
            // duplicate overrides an earlier one.
            if (h.toLower().startsWith("content-length:"))
                length = h.mid(15).trimmed().toLongLong();
        }
        // Drops the headers and the 4 bytes of the blank line that ends them.
        in.remove(0, end + 4);
        while (in.size() < length && !stop_) {
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0)
                return;
            in.append(buf, n);
        }
        request.body = in.left(length);
        in.remove(0, length);
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Recorded before the handler runs, so a test sees the request even when its reply
            // stalls.
            requests_ << request;
        }
        const HttpReply reply = handler_(request);
        // The announced Content-Length is generated_size when that is set, otherwise the body
        // size.
        const qint64 size = reply.generated_size >= 0 ? reply.generated_size : reply.body.size();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason(reply.status) + "\r\n"
                          + "Content-Type: " + reply.content_type + "\r\nContent-Length: " + QByteArray::number(size)
                          + "\r\n";
        if (!reply.location.isEmpty())
            head += "Location: " + reply.location + "\r\n";
        head += "\r\n";
        if (!send_all(client, head.constData(), head.size()))
            return;
        // Headers go out but no body follows; the connection stays open until the fixture is
        // destroyed.
        if (reply.stall_after_headers) {
            while (!stop_)
                ::usleep(50000);
            return;
        }
        if (reply.generated_size >= 0) {
            // Sent in 1 MiB chunks, each built with its absolute offset so the stream equals
            // pattern(size). For 2.5 MiB, chunks start at 0, 1 MiB and 2 MiB, and the last one is
            // 0.5 MiB.
            for (qint64 at = 0; at < size; at += 1 << 20) {
                const QByteArray chunk = pattern(std::min<qint64>(1 << 20, size - at), at);
                if (!send_all(client, chunk.constData(), chunk.size()))
                    return;
            }
        } else if (!send_all(client, reply.body.constData(), reply.body.size())) {
            return;
        }
    }
}
