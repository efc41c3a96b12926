/*
 * Serves page calls as requests on a custom scheme: the URL path names the function, and the
 * decoded query holds a JSON array of arguments. The call runs on the worker object of the bridge
 * thread, and the answer is handed back on the handler's own thread as a UTF-8 text reply or a
 * denial. register_bridge_scheme must run before install registers the handler and injected script
 * in a profile.
 */
#include "shell/bridge.h"

#include "shell/page_interface.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

const char bridge_scheme[] = "tarnapp";

void register_bridge_scheme()
{
    QWebEngineUrlScheme scheme(bridge_scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // SecureScheme treats the scheme like https for mixed-content checks, and CorsEnabled lets it
    // answer cross-origin requests such as those from the file-based page.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

TBridge::TBridge(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
    , worker_(new QObject)
{
    thread_.setObjectName(QStringLiteral("bridge"));
    worker_->moveToThread(&thread_);
    // The worker belongs to the bridge thread, so it is deleted there once that thread's event
    // loop ends.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

TBridge::~TBridge()
{
    thread_.quit();
    thread_.wait();
}

void TBridge::install(QWebEngineProfile *profile)
{
    profile->installUrlSchemeHandler(bridge_scheme, this);
    QWebEngineScript script;
    script.setName(QStringLiteral("tarn-app"));
    script.setSourceCode(app_injection_script(QString::fromLatin1(bridge_scheme)));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    profile->scripts()->insert(script);
}

void TBridge::requestStarted(QWebEngineUrlRequestJob *job)
{
    if (job->requestMethod() != "GET" || !bridge_initiator_allowed(job->initiator().toString())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QUrl url = job->requestUrl();
    const QString name = url.path();
    const QJsonDocument doc = QJsonDocument::fromJson(url.query(QUrl::FullyDecoded).toUtf8());
    const QJsonArray args = doc.array();
    // Malformed JSON and non-array JSON, e.g. {"a":1}, are both denied.
    if (!doc.isArray()) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The QPointer becomes null if the job is destroyed before the answer comes back.
    QPointer<QWebEngineUrlRequestJob> guarded(job);
    QMetaObject::invokeMethod(worker_, [this, guarded, name, args] {
        const std::optional<QString> result = call_page_function(name, args);
        QMetaObject::invokeMethod(this, [guarded, result] {
            if (!guarded)
                return; // the page went away while the call ran
            if (!result) {
                guarded->fail(QWebEngineUrlRequestJob::RequestDenied);
                return;
            }
            auto *body = new QBuffer(guarded);
            body->setData(result->toUtf8());
            guarded->reply("text/plain;charset=utf-8", body);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}
