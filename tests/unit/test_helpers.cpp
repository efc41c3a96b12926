/*
 * Tests the shell helpers: taking file names from URLs, formatting sizes, reading file sizes and
 * digests, escaping JSON strings, and http_get and http_post_json against a local HTTP fixture.
 * The fixture routes on the request path. It can answer in another charset, with an error status,
 * with a redirect, or with headers followed by a stall.
 */
#include "http_fixture.h"
#include "platform/paths.h"
#include "shell/helpers.h"
#include "test_support.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(FileNameFromUrl, LastSegmentOnly)
{
    // The name is whatever follows the last slash or backslash, query included; the trailing blank
    // of the last case is kept.
    const struct { const char *url, *name; } cases[] = {
        {"http://host/fw/fw_1.2.zip", "fw_1.2.zip"},
        {"http://host/fw/", ""},
        {"plain.zip", "plain.zip"},
        {"http://host/a/..\\..\\evil.sh", "evil.sh"},
        {"http://host/get?f=a.zip", "get?f=a.zip"},
        {" spaced /x.zip ", "x.zip "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(file_name_from_url(c.url), c.name) << c.url;
}

TEST(FormatSizes, NumberPatternAndUnits)
{
    // 1024 stays in bytes and 1048576 stays in KB, because the larger unit is used only once the
    // size exceeds 1024 of the smaller one. Fractions keep up to two digits, so 1152/1024 = 1.125
    // shows as 1.13, and zero shows as nothing before the unit.
    const struct { qint64 size; const char *text; } bytes[] = {
        {0, " bytes"}, {1024, "1024 bytes"}, {1025, "1 KB"}, {1152, "1.13 KB"}, {1536, "1.5 KB"},
        {1048575, "1024 KB"}, {1048576, "1024 KB"}, {1073741824, "1024 MB"}, {1610612736, "1.5 GB"},
        {-1, "-1 bytes"}, {5LL << 32, "20 GB"}, {1100, "1.07 KB"},
    };
    for (const auto &c : bytes)
        EXPECT_EQ(format_bytes(c.size), c.text) << c.size;
    // MB values move to GB in steps of 1000: 1500 shows as 1.5 GB and 1001 as 1 GB, while 1000
    // stays in MB.
    const struct { int mb; const char *text; } mbs[] = {
        {0, " MB"}, {1000, "1000 MB"}, {1500, "1.5 GB"}, {2000, "2 GB"}, {1001, "1 GB"}, {-5, "-5 MB"},
    };
    for (const auto &c : mbs)
        EXPECT_EQ(format_MBs(c.mb), c.text) << c.mb;
    // The number pattern drops a leading zero and rounds to two places; a value that rounds to
    // zero prints as empty.
    EXPECT_EQ(format_number(0.125), ".13");
    EXPECT_EQ(format_number(-0.004), "");
}

TEST(FileFacts, SizesAndDigests)
{
    QTemporaryDir dir;
    write_file(dir.path() + "/empty", "");
    write_file(dir.path() + "/abc", "abc");
    EXPECT_EQ(get_file_size(dir.path() + "/empty"), 0);
    EXPECT_EQ(get_file_size(dir.path() + "/missing"), -1);
    // A sparse file larger than 32 bits can count.
    QFile big(dir.path() + "/big");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Resizing makes a sparse file of 5 × 2^32 bytes without writing any data.
    ASSERT_TRUE(big.resize(5LL << 32));
    big.close();
    EXPECT_EQ(get_file_size(big.fileName()), 5LL << 32);

    // Digests come back as upper-case hex; these are the standard SHA-1 and MD5 values for "abc"
    // and for empty input.
    EXPECT_EQ(sha1_of_file(dir.path() + "/abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(md5_of_file(dir.path() + "/abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(sha1_of_file(dir.path() + "/empty"), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    // A missing file and a folder both throw IoError instead of returning a digest.
    EXPECT_THROW(sha1_of_file(dir.path() + "/missing"), IoError);
    EXPECT_THROW(md5_of_file(dir.path()), IoError);
}

TEST(JsonEscape, OneStringWhateverItHolds)
{
    EXPECT_EQ(json_escape("C:\\a\\b"), "C:\\\\a\\\\b");
    EXPECT_EQ(json_escape("say \"hi\"\n\t\x01"), "say \\\"hi\\\"\\n\\t\\u0001");
    EXPECT_EQ(json_escape("/sd/中"), QString::fromUtf8("/sd/中"));
}

class HttpGetTest : public ::testing::Test {
protected:
    // Unknown paths get a 500, so an unexpected request shows up in the result.
    HttpFixture server{[](const HttpRequest &r) -> HttpReply {
        if (r.path == "/hello")
            return {200, "text/plain; charset=utf-8", QString::fromUtf8("你好").toUtf8()};
        if (r.path == "/gbk")
            return {200, "text/plain; charset=GBK", "\xd6\xd0\xce\xc4"}; // 中文
        if (r.path == "/missing")
            return {404, "text/plain", "no such thing"};
        if (r.path == "/moved") {
            HttpReply reply{302, "text/plain", ""};
            reply.location = "/hello";
            return reply;
        }
        if (r.path == "/stall") {
            HttpReply reply{200, "text/plain", "never"};
            reply.stall_after_headers = true;
            return reply;
        }
        if (r.path == "/echo")
            return {200, "application/json", r.method + " " + r.body};
        return {500, "text/plain", "unexpected"};
    }};
    QString url(const char *path) { return QString::fromLatin1(server.url(path)); }
};

TEST_F(HttpGetTest, BodiesErrorsAndRedirects)
{
    EXPECT_EQ(http_get(url("/hello")), QString::fromUtf8("你好"));
    // The body is decoded with the charset the reply names.
    EXPECT_EQ(http_get(url("/gbk")), QString::fromUtf8("中文"));
    EXPECT_EQ(http_get(url("/missing")), "no such thing");
    // The redirect is followed, and the body of /hello comes back.
    EXPECT_EQ(http_get(url("/moved")), QString::fromUtf8("你好"));
    const QList<HttpRequest> requests = server.requests();
    ASSERT_FALSE(requests.isEmpty());
    // Even a GET carries the JSON content-type header.
    EXPECT_TRUE(requests.first().headers.contains("Content-Type: application/json; charset=UTF-8"));
    EXPECT_EQ(http_post_json(url("/echo"), "{\"a\":1}"), "POST {\"a\":1}");
}

TEST_F(HttpGetTest, FailuresComeBackAsText)
{
    // A port with nothing behind it.
    HttpFixture *closed = new HttpFixture([](const HttpRequest &) { return HttpReply{}; });
    const QString dead = QString::fromLatin1(closed->url("/x"));
    delete closed;
    // Every failure, from a refused connection to an empty URL, comes back as non-empty text, and
    // a file URL is never read.
    for (const QString &bad : {dead, QString("http://no-such-host.invalid/"), QString("file:///etc/passwd"),
                               QString("ftp://127.0.0.1/x"), QString("not a url"), QString()}) {
        const QString text = http_get(bad);
        EXPECT_FALSE(text.isEmpty()) << bad.toStdString();
        EXPECT_FALSE(text.contains("root:")) << "a local file was read";
    }
    QElapsedTimer t;
    t.start();
    // The stalled body must not arrive, and the call must give up in under 15 seconds.
    EXPECT_FALSE(http_get(url("/stall")).contains("never"));
    EXPECT_LT(t.elapsed(), 15000);
}

} // namespace
