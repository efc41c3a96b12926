#pragma once
// A stand-in for the watch's command service on 127.0.0.1:5038: records
// each request and answers what the test says.

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class ScriptedService {
public:
    // `reply` gives the bytes to send for a request; the connection is then
    // closed. With `hang` set, the service reads the request and then sends
    // nothing until the client gives up.
    using Reply = std::function<QByteArray(const QByteArray &request)>;
    explicit ScriptedService(Reply reply, bool hang = false);
    ~ScriptedService();
    bool listening() const { return fd_ >= 0; }
    QList<QByteArray> requests() const;

private:
    void serve();
    void handle(int client);

    Reply reply_;
    bool hang_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    QList<QByteArray> requests_;
    std::thread thread_;
};
