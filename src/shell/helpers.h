#pragma once
// Small stateless helpers shared by the download, firmware and upgrade
// flows; three of them the page calls directly.

#include <QByteArray>
#include <QString>

// Everything after the last "/" or "\": never a path separator, so a name
// taken from a url cannot leave the folder it is put in.
QString file_name_from_url(const QString &url);

// Sizes for display: "#.##" followed by the unit ("1.5 KB", "1024 bytes").
QString format_bytes(qint64 size);
QString format_MBs(int mb);
// The "#.##" number pattern: two decimals rounded half away from zero,
// no leading "0", trailing zeros dropped, the locale's decimal separator.
QString format_number(double value);

// The size in bytes, or -1 when it cannot be read.
qint64 get_file_size(const QString &path);

// Whole-file digests in uppercase hexadecimal. Throw IoError when the file
// cannot be read.
QString sha1_of_file(const QString &path);
QString md5_of_file(const QString &path);

// JSON string content: quote, backslash and control characters escaped.
QString json_escape(const QString &text);

// GET with redirects followed and a 5 s bound on a stalled read. The body
// (also of an HTTP error reply), or the error's text for a failure in the
// transport. Only http and https urls are fetched.
QString http_get(const QString &url);

// POST of a JSON body with the same settings as http_get.
QString http_post_json(const QString &url, const QByteArray &body);
