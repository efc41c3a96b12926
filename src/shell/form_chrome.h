#pragma once
// The program's only window: borderless and rounded, filled by the browser
// that shows our page, with the timers that drive the native work.

#include "shell/page_interface.h"

#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <atomic>

class QPushButton;
class QWebEngineProfile;
class QWebEngineView;
class TBridge;
class TPage;

class TForm_chrome : public QWidget, public PageWindow {
    Q_OBJECT
public:
    // `arguments`: the command line as the user gave it, without the program.
    TForm_chrome(const QStringList &arguments, TBridge *bridge, QWidget *parent = nullptr);
    ~TForm_chrome() override;

    // PageWindow: called from the bridge thread.
    void min() override;
    void max() override;
    void close() override;
    QString select_file() override;
    void start_timer(WindowTimer timer) override;
    void stop_timer(WindowTimer timer) override;

    QTimer Timer, TimerAdbPush, TimerFirmware, TimerUpgrade;

    static QString page_url();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate(const QStringList &arguments, TBridge *bridge);
    void FormClose();
    void Button1Click();
    void adb_hot_checker_timer();
    void TimerAdbPushTimer();
    void TimerFirmwareTimer();
    void TimerUpgradeTimer();

    QTimer &timer_of(WindowTimer timer);
    void exec_script(const QString &script);
    void flush_scripts();
    void update_shape();

    QWebEngineProfile *profile_ = nullptr;
    QWebEngineView *chrome_ = nullptr;
    TPage *page_ = nullptr;
    QPushButton *Button1 = nullptr;

    // Scripts wait here until our page has loaded: run earlier, they would
    // land in the document being replaced and be lost.
    QStringList pending_scripts_;
    bool page_loaded_ = false;

    enum class Drag { None, Pressed, Manual } drag_ = Drag::None;
    QPoint press_global_, drag_offset_;

    std::atomic<bool> closing_{false};
};
