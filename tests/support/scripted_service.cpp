/*
 * Fakes a service on the fixed loopback port 5038. If bind or listen fails, fd_ is left at -1 so
 * listening() reports that the port was taken. serve() accepts clients and handles each on its own
 * thread, so a second client waits until the first is done. handle() reads until the request
 * contains "</TNCMD>" or the peer closes, records it, then either answers through reply_ or, with
 * hang_, holds the connection open.
 */
#include "scripted_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ScriptedService::ScriptedService(Reply reply, bool hang)
    : reply_(std::move(reply))
    , hang_(hang)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5038);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

ScriptedService::~ScriptedService()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

QList<QByteArray> ScriptedService::requests() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

void ScriptedService::serve()
{
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            handle(client);
            ::close(client);
        }
    }
}

void ScriptedService::handle(int client)
{
    QByteArray request;
    char buf[65536];
    // A peer that closes early still has its partial bytes recorded; stop_ also ends the wait.
    while (!stop_ && !request.contains("</TNCMD>")) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0)
            break;
        request.append(buf, n);
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.append(request);
    }
    if (hang_) {
        // Wait for the client to give up (it closes) or the test to end.
        while (!stop_) {
            pollfd p{client, POLLIN, 0};
            // A readable socket whose read returns 0 or less means the client closed; any data
            // read here is dropped.
            if (::poll(&p, 1, 50) > 0 && ::read(client, buf, sizeof buf) <= 0)
                return;
        }
        return;
    }
    const QByteArray answer = reply_(request);
    // Loops over partial writes; serve() closes the client afterwards, which marks the end of the
    // answer.
    for (qsizetype at = 0; at < answer.size();) {
        const ssize_t n = ::write(client, answer.constData() + at, size_t(answer.size() - at));
        if (n <= 0)
            return;
        at += n;
    }
}
