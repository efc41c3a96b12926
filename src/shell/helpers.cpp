/*
 * Formats numbers and sizes for display, hashes whole files, escapes text for JSON strings and
 * performs blocking HTTP requests through libcurl. The size formatters choose a unit and pass the
 * scaled value through format_with_unit to format_number. Both digest functions share hex_digest
 * over OpenSSL's EVP interface. http_get and http_post_json share http_request, which decodes each
 * reply through decode_body. The only shared state is libcurl's global setup, run once on the
 * first request.
 */
#include "shell/helpers.h"

#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cmath>
#include <iconv.h>
#include <memory>
#include <mutex>

namespace {

QString format_with_unit(double value, const char *unit)
{
    return format_number(value) + QLatin1String(unit);
}

// Reads 1 MiB at a time, so memory use does not grow with the file. A read error partway through
// throws instead of returning a digest of part of the file. unique_ptr frees the context on every
// path, including the throws.
QString hex_digest(const QString &path, const EVP_MD *md)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw IoError(("cannot read " + path + ": " + f.errorString()).toStdString());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), md, nullptr);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buffer.data(), buffer.size());
        if (n < 0)
            throw IoError(("cannot read " + path + ": " + f.errorString()).toStdString());
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.constData(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex().toUpper());
}

// libcurl write callback that appends each chunk to the QByteArray given as CURLOPT_WRITEDATA.
// Returning anything other than size * count would make libcurl abort the transfer.
size_t collect(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, qsizetype(size * count));
    return size * count;
}

// The body in the charset the reply declares; UTF-8 when it declares none
// or one we do not know.
QString decode_body(const QByteArray &body, const char *content_type)
{
    // A null content type, meaning the reply had no header, counts as empty. For "Text/HTML;
    // Charset=\"GBK\"; x=1" the charset is lowercased, cut at ';' and stripped of quotes, leaving
    // gbk.
    const QByteArray type = QByteArray(content_type ? content_type : "").toLower();
    const qsizetype at = type.indexOf("charset=");
    if (at >= 0) {
        QByteArray charset = type.mid(at + 8);
        const qsizetype end = charset.indexOf(';');
        if (end >= 0)
            charset.truncate(end);
        charset = charset.trimmed().replace("\"", "");
        if (charset != "utf-8" && charset != "utf8") {
            // iconv knows the legacy Chinese charsets (GBK, GB18030, Big5).
            const iconv_t cd = iconv_open("UTF-8", charset.constData());
            if (cd != iconv_t(-1)) {
                // The output buffer allows four bytes per input byte plus slack. If the conversion
                // still does not fit, or the input is invalid, iconv returns -1 and the body is
                // read as UTF-8 instead. The copy in is needed because iconv takes a non-const
                // source pointer.
                QByteArray in = body, out(body.size() * 4 + 16, Qt::Uninitialized);
                char *src = in.data(), *dst = out.data();
                size_t src_left = size_t(in.size()), dst_left = size_t(out.size());
                const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
                iconv_close(cd);
                if (rc != size_t(-1))
                    return QString::fromUtf8(out.constData(), out.size() - qsizetype(dst_left));
            }
        }
    }
    return QString::fromUtf8(body);
}

// call_once runs curl_global_init exactly once, even when several threads make their first request
// at the same time. Each request gets its own easy handle.
QString http_request(const QString &url, const QByteArray *post_body)
{
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return QStringLiteral("cannot create an HTTP client");
    const QByteArray address = url.toUtf8();
    QByteArray body;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=UTF-8");
    CURL *c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.constData());
    // A page must not read local files or reach other protocols through us.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
    // A read that waits 5 s without a byte ends the request.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 5L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    // Keeps libcurl from using signals for its timeouts, as libcurl requires when requests run off
    // the main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (post_body) {
        // libcurl does not copy POSTFIELDS, so post_body must outlive curl_easy_perform. The
        // explicit size lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post_body->size()));
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK)
        return QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
    char *content_type = nullptr;
    // content_type points into memory owned by the handle and stays valid only until the
    // unique_ptr cleans up the handle. That is why decoding happens inside the return expression.
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type);
    return decode_body(body, content_type);
}

} // namespace

QString file_name_from_url(const QString &url)
{
    // Uses whichever separator comes later, so "a/b\c.bin" gives "c.bin". With no separator the
    // index is -1 and the whole url is kept.
    const qsizetype at = std::max(url.lastIndexOf(QLatin1Char('/')), url.lastIndexOf(QLatin1Char('\\')));
    return url.mid(at + 1);
}

QString format_number(double value)
{
    // Works in whole hundredths of the absolute value. 1.25 gives 125, which prints "1" and ".25".
    // 0.5 gives 50, which prints ".5" after the zero is chopped. 0 and -0.001 both give 0, so the
    // result is empty text with no sign.
    const double scaled = std::round(std::abs(value) * 100.0); // std::round: halves away from zero
    const qint64 cents = qint64(scaled);
    QString text;
    if (value < 0 && cents != 0)
        text += QLatin1Char('-');
    if (cents / 100 != 0)
        text += QString::number(cents / 100);
    const int fraction = int(cents % 100);
    if (fraction != 0) {
        // Padding keeps 5 hundredths as "05". Because fraction is nonzero, at most one trailing
        // zero can be chopped.
        QString digits = QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
        if (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLocale().decimalPoint() + digits;
    }
    return text;
}

QString format_bytes(qint64 size)
{
    // Strict comparisons keep exact powers in the smaller unit, so 1024 gives "1024 bytes" and
    // 1536 gives "1.5 KB".
    if (size > 1073741824)
        return format_with_unit(double(size) / 1073741824.0, " GB");
    if (size > 1048576)
        return format_with_unit(double(size) / 1048576.0, " MB");
    if (size > 1024)
        return format_with_unit(double(size) / 1024.0, " KB");
    return format_with_unit(double(size), " bytes");
}

QString format_MBs(int mb)
{
    // Steps in decimal thousands: 1000 stays "1000 MB", while 1500 gives "1.5 GB".
    if (mb <= 1000)
        return format_with_unit(double(mb), " MB");
    return format_with_unit(mb / 1000.0, " GB");
}

qint64 get_file_size(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

QString sha1_of_file(const QString &path)
{
    return hex_digest(path, EVP_sha1());
}

QString md5_of_file(const QString &path)
{
    return hex_digest(path, EVP_md5());
}

QString json_escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString http_get(const QString &url)
{
    // A null body skips the POST options, so libcurl sends a GET.
    return http_request(url, nullptr);
}

QString http_post_json(const QString &url, const QByteArray &body)
{
    return http_request(url, &body);
}
