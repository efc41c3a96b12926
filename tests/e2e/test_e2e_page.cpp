// A user's journey through the page, by clicks and typing, with the real
// program, Debian's adb, a simulated watch, aria2 and a local server for the
// firmware and its verdict. Screenshots of each main state are saved in
// the build folder's test-artifacts/.
#include "http_fixture.h"
#include "program_harness.h"
#include "sim_support.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

// TARN_ARTIFACTS_DIR is a macro the build provides; screenshots go there.
const QString artifacts = QStringLiteral(TARN_ARTIFACTS_DIR);

TEST(PageJourney, WatchSettingsFirmware)
{
    PrivateAdbServer adb;
    // The test needs its own adb server; if another one is already running, the test is skipped
    // rather than sharing it.
    if (!adb.running())
        GTEST_SKIP() << "an adb server of someone else's is running";
    // 1536 KiB plus 7 bytes, so the size is not a round block count yet still shows as "1.5 MB".
    const qint64 size = 1536 * 1024 + 7;
    // Every request gets the JSON verdict with RetCode "1", except /fw/ paths, which get a default
    // reply whose body is generated to the given size.
    HttpFixture server([&](const HttpRequest &r) {
        HttpReply reply(200, "application/json", R"({"RetCode":"1","RetMessage":"ok"})");
        if (r.path.startsWith("/fw/"))
            reply = HttpReply(), reply.generated_size = size;
        return reply;
    });
    SimWatch watch;
    ASSERT_TRUE(watch.plug(adb));

    ProgramHarness program;
    program.use_real_adb();
    program.use_real_aria2();
    // Points the program's update server at the local fixture before the program starts.
    program.write_data_file("tarnpc.ini", "[General]\nupdate_server_base=" + server.url("") + "\n");
    QString why;
    ASSERT_TRUE(program.start(&why)) << why.toStdString();
    // The selector is placed inside a single-quoted JavaScript string, so selectors passed here
    // must not contain a single quote.
    const auto text = [&](const char *selector) {
        return program.eval(QStringLiteral("document.querySelector('%1').textContent").arg(selector)).toString();
    };
    const auto value = [&](const char *selector) {
        return program.eval(QStringLiteral("document.querySelector('%1').value").arg(selector)).toString();
    };

    // The watch appears.
    ASSERT_TRUE(wait_until([&] { return text("#watch-state") == QString::fromUtf8("手表已连接"); }, 15000));
    EXPECT_EQ(text("#watch-serial"), watch.serial());
    EXPECT_TRUE(program.screenshot(artifacts + "/01-watch.png"));

    // Activation, and deactivation behind a confirmation.
    ASSERT_TRUE(program.type("#phone", "13800000000"));
    ASSERT_TRUE(program.click("#btn-activate"));
    EXPECT_TRUE(wait_until([&] { return text("#activate-msg").contains(QString::fromUtf8("激活请求")); }, 10000))
        << text("#activate-msg").toStdString();
    ASSERT_TRUE(program.click("#btn-deactivate"));
    // Deactivation must open the confirmation dialog rather than act at once.
    EXPECT_FALSE(program.eval("document.getElementById('dialog').classList.contains('hidden')").toBool());
    ASSERT_TRUE(program.click("#dialog-ok"));
    EXPECT_TRUE(wait_until([&] { return text("#deactivate-msg") == QString::fromUtf8("已解除激活。"); }, 10000))
        << text("#deactivate-msg").toStdString();

    // Settings: loaded from the watch, changed, saved, read back.
    ASSERT_TRUE(program.click("#tab-settings"));
    EXPECT_EQ(value("#s-nick"), QString::fromUtf8("小塔"));
    EXPECT_EQ(value("#s-city"), "54511");
    EXPECT_EQ(value("#s-air-station"), "1003A");
    EXPECT_TRUE(text("#s-age").endsWith(QString::fromUtf8(" 岁")));
    // A nickname with a quote and markup checks that it is stored and shown as plain text.
    const QString nick = QString::fromUtf8("新\"<b>名</b>");
    ASSERT_TRUE(program.type("#s-nick", nick));
    // Setting value from script fires no event, so change is dispatched by hand to let the page's
    // handler run as it would for a user.
    program.eval("const p = document.getElementById('s-province'); p.value = 'ASH'; p.dispatchEvent(new Event('change')); 0");
    program.eval("document.getElementById('s-birthday').value = '1990-05-01'; 0");
    ASSERT_TRUE(program.click("#btn-save"));
    EXPECT_TRUE(wait_until([&] { return text("#settings-msg") == QString::fromUtf8("设置已保存。"); }, 10000))
        << text("#settings-msg").toStdString();
    // Clearing the field first means the reload can only pass if the value really comes back from
    // the watch.
    program.eval("document.getElementById('s-nick').value = ''; 0");
    ASSERT_TRUE(program.click("#btn-reload"));
    EXPECT_EQ(value("#s-nick"), nick);
    EXPECT_EQ(value("#s-province"), "ASH");
    EXPECT_EQ(value("#s-birthday"), "1990-05-01");
    // No b element may exist anywhere in the document after the reload.
    EXPECT_EQ(program.eval("document.querySelectorAll('#s-nick ~ b, b').length").toInt(), 0) << "no markup got in";
    EXPECT_TRUE(program.screenshot(artifacts + "/02-settings.png"));

    // Firmware: download with progress, then flash with its three steps.
    ASSERT_TRUE(program.click("#tab-firmware"));
    // The hex SHA-1 of exactly the bytes the fixture serves, so the program's digest check passes.
    const QByteArray sha1 = QCryptographicHash::hash(HttpFixture::pattern(size), QCryptographicHash::Sha1).toHex();
    program.type("#f-url", QString::fromLatin1(server.url("/fw/fw_3.zip")));
    program.type("#f-version", "3");
    program.type("#f-sn", "SN-42");
    program.type("#f-size", QString::number(size));
    program.type("#f-sha1", QString::fromLatin1(sha1));
    ASSERT_TRUE(program.click("#btn-download"));
    EXPECT_TRUE(wait_until([&] { return text("#download-msg").contains(QString::fromUtf8("已下载")); }, 30000))
        << text("#download-msg").toStdString();
    EXPECT_EQ(text("#download-info"), "1.5 MB/1.5 MB");
    ASSERT_TRUE(program.click("#btn-flash-downloaded"));
    // The flash button must be disabled at once after the click, while the flash runs.
    EXPECT_TRUE(program.eval("document.getElementById('btn-flash-downloaded').disabled").toBool())
        << "no second flash while one runs";
    EXPECT_TRUE(wait_until([&] { return program.eval("document.getElementById('step-3').className").toString() == "done"; },
                           30000))
        << text("#flash-steps").toStdString();
    EXPECT_EQ(program.eval("document.getElementById('push-bar').style.width").toString(), "100%");
    // The file pushed to the simulated watch must be byte for byte the served firmware.
    EXPECT_EQ(read_file(watch.push_dir() + "/qorvupdate.zip"), HttpFixture::pattern(size));
    EXPECT_TRUE(program.screenshot(artifacts + "/03-firmware.png"));

    // Unplugged: the page says so.
    watch.unplug();
    EXPECT_TRUE(wait_until([&] { return text("#watch-state").contains(QString::fromUtf8("请用 USB")); }, 30000));
    EXPECT_TRUE(program.screenshot(artifacts + "/04-unplugged.png"));
    // Closes through the bridge and gives the program up to 20 s to exit.
    program.eval("app.close(); 0");
    program.process().waitForFinished(20000);
}

} // namespace
