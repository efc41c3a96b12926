/*
 * Registers itself as the page window for its lifetime and turns each window call into a text
 * event such as "start TimerFirmware". take() hands over the events so far and leaves an empty
 * list. The mutex lets other threads record while a test takes.
 */
#pragma once
// A window that only records what the flows ask of it.

#include "shell/page_interface.h"

#include <QStringList>

#include <mutex>

class RecordingWindow : public PageWindow {
public:
    RecordingWindow() { set_page_window(this); }
    ~RecordingWindow() override { set_page_window(nullptr); }
    void min() override { record("min"); }
    void max() override { record("max"); }
    void close() override { record("close"); }
    // Returns an empty path, as if no file were chosen, and records nothing.
    QString select_file() override { return QString(); }
    void start_timer(WindowTimer t) override { record("start " + name(t)); }
    void stop_timer(WindowTimer t) override { record("stop " + name(t)); }
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return std::exchange(events_, {});
    }

private:
    static QString name(WindowTimer t)
    {
        // Firmware and AdbPush get their own names; every other value is reported as TimerUpgrade.
        return t == WindowTimer::Firmware ? "TimerFirmware" : t == WindowTimer::AdbPush ? "TimerAdbPush" : "TimerUpgrade";
    }
    void record(const QString &e)
    {
        std::lock_guard<std::mutex> lock(lock_);
        events_ << e;
    }
    std::mutex lock_;
    QStringList events_;
};
