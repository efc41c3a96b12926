// The download engine client, against a scripted JSON-RPC peer and against
// the real aria2 downloading from a local HTTP server.
#include "adb/daemon_locate.h"
#include "http_fixture.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/helpers.h"
#include "update/aria2_client.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The engine refuses a call that does not bring the secret.
bool http_post_json_without_token_refused()
{
    // Posts getVersion to the engine's port without the token parameter; the engine's refusal is
    // recognised by "Unauthorized" in the reply text.
    const QString reply = http_post_json("http://127.0.0.1:6801/jsonrpc",
                                         R"({"jsonrpc":"2.0","id":"x","method":"aria2.getVersion","params":[]})");
    return reply.contains("Unauthorized");
}

class AriaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests own port 6801; if anything already listens there, the test is skipped.
        if (!get_port_owner_path(6801).isEmpty())
            GTEST_SKIP() << "something else listens on 6801";
        // The engine program is looked up in the program folder, so pointing it at a fresh
        // temporary folder controls whether an engine exists.
        set_program_folder(folder.path());
        // Level 0 lets Debug lines into the log, which the tests read; TearDown puts it back to 1.
        MinLogLevel.store(0);
    }
    void TearDown() override
    {
        set_program_folder(QString());
        MinLogLevel.store(1);
    }
    TempDataHome home;
    QTemporaryDir folder;
};

TEST(AriaRequest, BodyTextAndTokenFirst)
{
    // The token is always the first parameter, with its quote escaped; an empty parameter text
    // leaves the token as the only one.
    EXPECT_EQ(aria_request_body("shutdown", "", "s3cr\"et"),
              R"({"jsonrpc":"2.0", "id":"qwer","method":"aria2.shutdown","params":["token:s3cr\"et"]})");
    // Parameter text is appended after the token as it stands.
    EXPECT_EQ(aria_request_body("tellStatus", R"("abc",["status"])", "t"),
              R"({"jsonrpc":"2.0", "id":"qwer","method":"aria2.tellStatus","params":["token:t","abc",["status"]]})");
}

TEST(AriaRequest, StatusNumbersAreReadLeniently)
{
    // "12ab" reads as 0, with no partial number, and the fractional speed 12.6 is rounded to 13.
    const AriaStatus s = parse_aria_status(
        R"({"result":{"completedLength":"12ab","totalLength":"0","downloadSpeed":12.6,"status":"active"}})");
    EXPECT_EQ(s.completedLength, 0);
    EXPECT_EQ(s.totalLength, 0);
    EXPECT_EQ(s.downloadSpeed, 13);
    EXPECT_EQ(s.status, "active");
    // A length beyond the 32-bit range is kept whole as a 64-bit value, and a plain JSON number is
    // accepted as well as a string.
    const AriaStatus big = parse_aria_status(R"({"result":{"completedLength":"5368709120","totalLength":7}})");
    EXPECT_EQ(big.completedLength, 5368709120LL);
    EXPECT_EQ(big.totalLength, 7);
    // Anything that is not a result object, whether HTML, empty text, an array, an error reply or
    // a transport message, gives all zeros and an empty status.
    for (const char *junk : {"<html>not json</html>", "", "[1,2]", R"({"error":{"code":1}})", "Connection refused"}) {
        const AriaStatus z = parse_aria_status(junk);
        EXPECT_EQ(z.completedLength + z.totalLength + z.downloadSpeed, 0) << junk;
        EXPECT_EQ(z.status, "") << junk;
    }
}

TEST_F(AriaTest, RequestsToWhateverHoldsThePort)
{
    HttpFixture peer([](const HttpRequest &r) -> HttpReply {
        const QJsonObject call = QJsonDocument::fromJson(r.body).object();
        if (call.value("method") == "aria2.addUri")
            return {200, "application/json", R"({"id":"qwer","jsonrpc":"2.0","result":"2089b05ecca3d829"})"};
        return {200, "text/html", "<html>garbage</html>"};
    }, 6801);
    ASSERT_NE(peer.port(), 0);
    // Since the port already has an owner, no cmd_daemon line may appear in the log.
    AriaStartEngine(); // the port has an owner: nothing is started
    EXPECT_TRUE(home.log_bodies().filter("cmd_daemon").isEmpty());

    // A url full of quotes and JSON fragments; if it were pasted unescaped into the request, the
    // params array would gain extra entries.
    const QString url = "http://h/a\".zip\"],{\"dir\":\"/etc\"},[\"x";
    EXPECT_EQ(AriaAddUri(url, "C:\\a\\b/c"), "2089b05ecca3d829");
    const QByteArray body = peer.requests().last().body;
    const QJsonArray params = QJsonDocument::fromJson(body).object().value("params").toArray();
    // Exactly token, url list and options: the url did not split into more parameters.
    ASSERT_EQ(params.size(), 3) << body.toStdString();
    EXPECT_TRUE(params[0].toString().startsWith("token:"));
    EXPECT_EQ(params[1].toArray(), QJsonArray{url}) << "the url stays one url";
    // Backslashes in the folder path survive unchanged.
    EXPECT_EQ(params[2].toObject(), (QJsonObject{{"dir", "C:\\a\\b/c"}}));
    EXPECT_TRUE(body.contains(R"({"dir":"C:\\a\\b/c"})")) << body.toStdString();
    EXPECT_EQ(home.log_bodies().mid(home.log_bodies().size() - 2),
              (QStringList{R"([Debug] AddUri["http://h/a\".zip\"],{\"dir\":\"/etc\"},[\"x"],{"dir":"C:\\a\\b/c"})",
                           "[Debug] result:2089b05ecca3d829"}));

    const AriaStatus s = AriaTellStatus("2089b05ecca3d829");
    // The peer answers tellStatus with HTML, which must read as an empty status.
    EXPECT_EQ(s.status, "") << "a reply that is not JSON reads as nothing";
    AriaShutdown();
    EXPECT_EQ(peer.requests().last().body,
              "{\"jsonrpc\":\"2.0\", \"id\":\"qwer\",\"method\":\"aria2.shutdown\",\"params\":[\"token:" + aria_secret().toUtf8() + "\"]}");
}

TEST_F(AriaTest, NoEngineMeansEmptyResultsNotAHang)
{
    QElapsedTimer t;
    t.start();
    // With no engine in the program folder, the start must give up within 15 s, and every later
    // call returns empty values.
    AriaStartEngine(); // no tarnpc_downloader in the program folder
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(AriaAddUri("http://127.0.0.1:1/x.zip", "/tmp"), "");
    EXPECT_EQ(AriaTellStatus("").status, "");
    AriaShutdown();
}

TEST_F(AriaTest, RealEngineDownloadsWithASecret)
{
    // The real aria2c, linked under the name the client looks for in the program folder.
    ASSERT_TRUE(QFile::link("/usr/bin/aria2c", folder.path() + "/tarnpc_downloader"));
    // 3 MiB plus 17 bytes; only this path is served, everything else gets 404.
    const qint64 size = 3 * 1024 * 1024 + 17;
    HttpFixture files([&](const HttpRequest &r) {
        HttpReply reply;
        if (r.path == "/fw/fw_1.2.zip")
            reply.generated_size = size;
        else
            reply = HttpReply(404, "text/plain", "no");
        return reply;
    });
    AriaStartEngine();
    // The port owner's path resolves through the link, so it names aria2c.
    const QString engine = get_port_owner_path(6801);
    ASSERT_FALSE(engine.isEmpty());
    EXPECT_EQ(QFileInfo(engine).fileName(), "aria2c");

    // The secret: owner-only, and not on any command line.
    struct stat st{};
    // The engine's configuration file holds the secret and must be readable by its owner only
    // (mode 0600).
    ASSERT_EQ(::stat(QFile::encodeName(aria_conf_path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QString secret = aria_secret();
    EXPECT_EQ(secret.size(), 64);
    // Every /proc entry's command line is searched for the secret.
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs))
        EXPECT_FALSE(read_file("/proc/" + pid + "/cmdline").contains(secret.toLatin1())) << pid.toStdString();
    EXPECT_TRUE(http_post_json_without_token_refused());

    QTemporaryDir target;
    const QString gid = AriaAddUri(QString::fromLatin1(files.url("/fw/fw_1.2.zip")), target.path());
    ASSERT_FALSE(gid.isEmpty());
    AriaStatus s;
    // Polls until the download finishes either way, for up to 60 s, then demands success.
    ASSERT_TRUE(wait_until([&] { s = AriaTellStatus(gid); return s.status == "complete" || s.status == "error"; }, 60000));
    EXPECT_EQ(s.status, "complete");
    EXPECT_EQ(s.totalLength, size);
    EXPECT_EQ(s.completedLength, size);
    EXPECT_EQ(read_file(target.path() + "/fw_1.2.zip"), HttpFixture::pattern(size));

    // A second start finds the engine by its port, so the engine was launched only once in the
    // whole test.
    AriaStartEngine(); // found again by its port
    EXPECT_EQ(home.log_bodies().filter("cmd_daemon").size(), 1);
    AriaShutdown();
    // Shutdown must free the port within 15 s.
    EXPECT_TRUE(wait_until([] { return get_port_owner_path(6801).isEmpty(); }, 15000));
}

} // namespace
