#pragma once
// The client of the download engine (aria2, installed beside the program as
// tarnpc_downloader): started on demand, driven over JSON-RPC on
// 127.0.0.1:6801 with a secret only we know.

#include <QString>

struct AriaStatus {
    qint64 completedLength = 0;
    qint64 totalLength = 0;
    qint64 downloadSpeed = 0;
    QString status;
};

// Starts the engine unless something listens on 6801 already; waits up to
// 10 s for its port.
void AriaStartEngine();
// One JSON-RPC call; the reply body, or the transport's error text.
QString AriaCall(const QString &method, const QString &params);
// Adds a download of `url` into `folder`; its gid, or empty.
QString AriaAddUri(const QString &url, const QString &folder);
AriaStatus AriaTellStatus(const QString &gid);
void AriaShutdown();

// The request body of a call; `token` is the RPC secret.
QString aria_request_body(const QString &method, const QString &params, const QString &token);
// Reads a status reply as AriaTellStatus does.
AriaStatus parse_aria_status(const QString &reply);
// The engine's secret, created once in the data folder (owner-only).
QString aria_secret();
// Where the engine's settings (the secret among them) live.
QString aria_conf_path();

// completed / total * 100, halves to the even neighbour; 0 for a total of 0.
qint64 download_percent(qint64 completed, qint64 total);

// One poll of a download, with what the flows show of it.
struct DownloadProgress {
    AriaStatus status;
    QString sizes;  // "1.5 KB/3 MB"
    qint64 percent = 0;
};
DownloadProgress poll_download(const QString &gid);
