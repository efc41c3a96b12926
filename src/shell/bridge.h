#pragma once
// Carries page calls from the browser to TChromeExtension: a custom URL
// scheme that the `app` wrapper requests synchronously, answered from one
// dedicated bridge thread so the window's thread never waits on a call.

#include <QObject>
#include <QThread>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

extern const char bridge_scheme[];

// Must run before the application object exists.
void register_bridge_scheme();

class TBridge : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit TBridge(QObject *parent = nullptr);
    // Joins the bridge thread: a call still running finishes first.
    ~TBridge() override;

    // Installs the scheme and the `app` script into the profile.
    void install(QWebEngineProfile *profile);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    QThread thread_;
    QObject *worker_;
};
