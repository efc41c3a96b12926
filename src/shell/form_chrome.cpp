/*
 * Hosts the frameless main window around a web view showing ui/index.html from the program folder.
 * Construction wires four timers, installs a chrome sink that moves scripts onto the window's
 * thread, then FormCreate makes the data folders, the profile with the bridge and the restricted
 * page, and starts adb. Scripts wait in pending_scripts_ until the page has finished loading. An
 * application-wide event filter turns left presses in the drag zone into window moves, and page
 * calls such as min, max, close and select_file post their work to the window's thread.
 */
#include "shell/form_chrome.h"

#include "adb/adb_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/bridge.h"
#include "shell/chrome_exec.h"
#include "shell/drag_zone.h"
#include "update/aria2_client.h"
#include "update/firmware.h"
#include "update/upgrade.h"
#include "watch/detection.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <chrono>
#include <future>

namespace {

// Initial window size in pixels; the window is centred on its screen's available area.
const int form_width = 802;
const int form_height = 602;

bool opens_outside(const QUrl &url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

// A window.open() or target="_blank" target: its first navigation goes to
// the user's own browser and the page goes away.
class TExternalPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // Every navigation ends this page. Web and mail links go to the desktop handler, anything else
    // is dropped, and the page is deleted later rather than inside its own callback.
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (opens_outside(url))
            QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};

} // namespace

// Keeps the browser on our own page: other documents never get `app`.
class TPage : public QWebEnginePage {
public:
    TPage(QWebEngineProfile *profile, QObject *parent)
        : QWebEnginePage(profile, parent)
        , ui_folder_(QDir(program_folder() + "/ui").canonicalPath())
    {
    }

protected:
    // Allows about: pages and local files whose resolved path lies inside ui/. The added slash
    // keeps a sibling such as ui2/ out, and a missing file has an empty canonical path, so it is
    // refused. Everything else is refused, and only a clicked web or mail link opens in the
    // desktop browser.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool) override
    {
        if (url.scheme() == QLatin1String("about"))
            return true;
        if (url.isLocalFile()) {
            const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
            if (!path.isEmpty() && (path + "/").startsWith(ui_folder_ + "/"))
                return true;
        }
        if (type == NavigationTypeLinkClicked && opens_outside(url))
            QDesktopServices::openUrl(url);
        return false;
    }
    QWebEnginePage *createWindow(WebWindowType) override { return new TExternalPage(profile(), this); }

private:
    QString ui_folder_;
};

QString TForm_chrome::page_url()
{
    return QUrl::fromLocalFile(program_folder() + "/ui/index.html").toString();
}

TForm_chrome::TForm_chrome(const QStringList &arguments, TBridge *bridge, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("TARN Watch"));
    resize(form_width, form_height);
    if (const QScreen *s = screen())
        move(s->availableGeometry().center() - rect().center());

    chrome_ = new QWebEngineView(this);
    chrome_->setGeometry(rect());

    Button1 = new QPushButton(QStringLiteral("debug"), this);
    Button1->setGeometry(8, 408, 49, 25);
    Button1->hide();
    connect(Button1, &QPushButton::clicked, this, &TForm_chrome::Button1Click);

    Timer.setInterval(5000);
    TimerAdbPush.setInterval(100);
    TimerFirmware.setInterval(1000);
    TimerUpgrade.setInterval(1000);
    connect(&Timer, &QTimer::timeout, this, &TForm_chrome::adb_hot_checker_timer);
    connect(&TimerAdbPush, &QTimer::timeout, this, &TForm_chrome::TimerAdbPushTimer);
    connect(&TimerFirmware, &QTimer::timeout, this, &TForm_chrome::TimerFirmwareTimer);
    connect(&TimerUpgrade, &QTimer::timeout, this, &TForm_chrome::TimerUpgradeTimer);

    // The sink may be called on any thread, so it only posts the script to the window's thread,
    // where exec_script decides whether to run or queue it.
    set_chrome_sink([this](const QString &script) {
        QMetaObject::invokeMethod(this, [this, script] { exec_script(script); }, Qt::QueuedConnection);
    });
    set_page_window(this);

    FormCreate(arguments, bridge);
}

TForm_chrome::~TForm_chrome()
{
    // Setting closing_ also ends a select_file wait that may still be polling on another thread.
    closing_ = true;
    // With the sink removed, scripts sent later wait in the shared queue instead of being posted
    // to a window that is going away.
    set_chrome_sink(nullptr);
    set_page_window(nullptr);
    qApp->removeEventFilter(this);
    // A page must go before its profile.
    delete page_;
    page_ = nullptr;
}

void TForm_chrome::FormCreate(const QStringList &arguments, TBridge *bridge)
{
    Logger.info(QStringLiteral(" Started, Version ") + client_version);
    // Only the exact single argument -debug shows the debug button and lowers the log level to
    // Debug; "-debug -x", for example, does not.
    if (arguments == QStringList{QStringLiteral("-debug")}) {
        Button1->show();
        Button1->raise();
        MinLogLevel.store(0);
    }

    QString data_folder;
    try {
        data_folder = get_data_folder();
        // A folder that cannot be made ends start-up here: the error is logged and shown, and no
        // profile, page, adb server or timer is set up.
        for (const char *sub : {"Cookies", "Downloads", "Upgrades"})
            if (!QDir(data_folder).mkpath(QString::fromLatin1(sub)))
                throw IoError("cannot create the folder " + (data_folder + "/" + sub).toStdString());
    } catch (const IoError &e) {
        Logger.error(QString::fromLocal8Bit(e.what()));
        QMessageBox::critical(this, windowTitle(), QString::fromLocal8Bit(e.what()));
        return;
    }

    profile_ = new QWebEngineProfile(QStringLiteral("tarnpc"), this);
    profile_->setPersistentStoragePath(data_folder + "/Cookies");
    // Cookies, session ones included, persist on disk under Cookies, while the HTTP cache stays in
    // memory.
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    bridge->install(profile_);

    page_ = new TPage(profile_, this);
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    connect(page_, &QWebEnginePage::loadStarted, this, [this] { page_loaded_ = false; });
    // Only a successful load of the program's own page URL marks the page as loaded. loadStarted
    // clears the flag, so scripts sent during a reload are queued until it finishes.
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok && page_->url() == QUrl(page_url())) {
            page_loaded_ = true;
            flush_scripts();
        }
    });
    chrome_->setPage(page_);
    page_->load(QUrl(page_url()));

    qApp->installEventFilter(this);
    run_adb({QStringLiteral("start-server")});
    // Runs one hot check at once; the slot then starts Timer, which repeats the check every 5
    // seconds.
    adb_hot_checker_timer();
    if (upgrade_check_at_start)
        check_app_upgrade();
    update_shape();
}

void TForm_chrome::FormClose()
{
    AriaShutdown();
}

void TForm_chrome::closeEvent(QCloseEvent *event)
{
    closing_ = true;
    FormClose();
    event->accept();
}

void TForm_chrome::Button1Click()
{
    for (const char *name : {"chromium", "google-chrome", "chromium-browser"}) {
        const QString browser = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!browser.isEmpty()) {
            QProcess::startDetached(browser, {QStringLiteral("http://127.0.0.1:9000")});
            return;
        }
    }
}

void TForm_chrome::adb_hot_checker_timer()
{
    adb_hot_check();
    Timer.start();
}

void TForm_chrome::TimerAdbPushTimer()
{
    ::TimerAdbPushTimer();
}

void TForm_chrome::TimerFirmwareTimer()
{
    ::TimerFirmwareTimer();
}

// Upgrade, and any value not named in the switch, falls through to TimerUpgrade.
QTimer &TForm_chrome::timer_of(WindowTimer timer)
{
    switch (timer) {
    case WindowTimer::Firmware: return TimerFirmware;
    case WindowTimer::AdbPush: return TimerAdbPush;
    case WindowTimer::Upgrade: break;
    }
    return TimerUpgrade;
}

void TForm_chrome::start_timer(WindowTimer timer)
{
    // The start is always queued, so it runs on the window's thread, where the QTimer lives,
    // whichever thread asked for it.
    QMetaObject::invokeMethod(this, [this, timer] { timer_of(timer).start(); }, Qt::QueuedConnection);
}

void TForm_chrome::stop_timer(WindowTimer timer)
{
    // Also on the window's thread, where the timers live: a direct stop from
    // a tick of the same thread takes effect at once.
    if (QThread::currentThread() == thread())
        timer_of(timer).stop();
    else
        QMetaObject::invokeMethod(this, [this, timer] { timer_of(timer).stop(); }, Qt::QueuedConnection);
}

void TForm_chrome::TimerUpgradeTimer()
{
    ::TimerUpgradeTimer();
}

void TForm_chrome::exec_script(const QString &script)
{
    // Before the page has loaded, or when FormCreate returned early and page_ is null, scripts are
    // kept in order for flush_scripts.
    if (page_loaded_ && page_)
        page_->runJavaScript(script);
    else
        pending_scripts_.append(script);
}

void TForm_chrome::flush_scripts()
{
    const QStringList scripts = std::exchange(pending_scripts_, {});
    for (const QString &script : scripts)
        page_->runJavaScript(script);
}

void TForm_chrome::min()
{
    // The call is posted to the window's thread, because widgets may be touched only there and the
    // caller may be on another thread.
    QMetaObject::invokeMethod(this, [this] { showMinimized(); }, Qt::QueuedConnection);
}

void TForm_chrome::max()
{
    QMetaObject::invokeMethod(this, [this] { isMaximized() ? showNormal() : showMaximized(); }, Qt::QueuedConnection);
}

void TForm_chrome::close()
{
    // The page's answer still has to travel from the bridge to the renderer
    // after this returns; closing at once would tear the page down with its
    // call still open. A short grace keeps "returns, then closes" true.
    QMetaObject::invokeMethod(this, [this] { QTimer::singleShot(150, this, [this] { QWidget::close(); }); },
                              Qt::QueuedConnection);
}

QString TForm_chrome::select_file()
{
    // The promise is shared so the dialog lambda can still set it after select_file has returned
    // early on closing.
    auto answer = std::make_shared<std::promise<QString>>();
    std::future<QString> chosen = answer->get_future();
    QMetaObject::invokeMethod(this, [this, answer] {
        const QString chosen = QFileDialog::getOpenFileName(this, QString(), program_folder());
        // A cancelled dialog, or a chosen path that is not a regular file, gives empty text.
        answer->set_value(!chosen.isEmpty() && QFileInfo(chosen).isFile() ? chosen : QString());
    }, Qt::QueuedConnection);
    // The window may close while the bridge waits; do not wait past that.
    while (chosen.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (closing_)
            return QString();
    return chosen.get();
}

void TForm_chrome::update_shape()
{
    // A maximised or full-screen window keeps square corners. Otherwise a rounded rectangle with a
    // 16-pixel radius, flattened to a polygon, becomes the mask, which cuts the corners away.
    if (isMaximized() || isFullScreen()) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 16, 16);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void TForm_chrome::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The view always fills the window, and the mask is recomputed for the new size, which also
    // covers maximising and restoring.
    chrome_->setGeometry(rect());
    update_shape();
}

bool TForm_chrome::eventFilter(QObject *watched, QEvent *event)
{
    // Mouse input reaches our top-level QWindow before any widget in it, the
    // browser's included, so this is the one place that sees every press.
    if (watched != windowHandle())
        return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint global = mouse->globalPosition().toPoint();

    switch (type) {
    case QEvent::MouseButtonPress: {
        if (mouse->button() != Qt::LeftButton)
            return false;
        const QPoint p = mapFromGlobal(global);
        if (!in_drag_zone(p.x(), p.y()))
            return false;
        // The press is swallowed, so the page never sees it. Nothing moves until the pointer has
        // travelled the start-drag distance.
        drag_ = Drag::Pressed;
        press_global_ = global;
        return true;
    }
    case QEvent::MouseMove:
        // For example, with a start distance of 10, moving 6 right and 5 down (a Manhattan length
        // of 11) starts the move.
        if (drag_ == Drag::Pressed && (global - press_global_).manhattanLength() >= QApplication::startDragDistance()) {
            // Started on the press itself, a quick click would leave some
            // window managers stuck in a move. Catch up with the pointer
            // first, so the window does not lag behind by the distance.
            move(pos() + (global - press_global_));
            if (windowHandle()->startSystemMove()) {
                drag_ = Drag::None;
            } else {
                drag_ = Drag::Manual;
                // Without system-move support, the window follows the pointer by hand and keeps
                // the grab point's offset from the frame.
                drag_offset_ = global - frameGeometry().topLeft();
            }
        }
        if (drag_ == Drag::Manual)
            move(global - drag_offset_);
        // Moves during a drag are swallowed. Once the system move has taken over, events pass
        // through again.
        return drag_ != Drag::None;
    default: // release
        // A release ends a pending or manual drag and is swallowed with it, so the page sees
        // neither half of that click.
        if (drag_ == Drag::None)
            return false;
        drag_ = Drag::None;
        return true;
    }
}
