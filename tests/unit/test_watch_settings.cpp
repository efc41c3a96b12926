/*
 * Checks how watch settings are read, cached, written and turned into properties, using
 * ScriptedService objects whose lambdas answer each request and which record what they were sent.
 * While a service exists, read_settings and set_settings talk to it, and get_prop then reads from
 * whatever body the last read left behind. SettingsTest selects device W1 and offers watch_like,
 * which keeps the last written body in stored, so a write followed by a read-back returns that
 * body. Ages are counted in 365-day years of 31536000 seconds.
 */
#include "scripted_service.h"
#include "shell/page_interface.h"
#include "watch_rig.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

class SettingsTest : public WatchRigTest {
protected:
    void SetUp() override
    {
        WatchRigTest::SetUp();
        // Every read in these tests names W1, so the current device has to match it.
        set_current_device_no("W1");
    }
    // A service that stores what it is sent and answers read-settings
    // with it, like a watch.
    ScriptedService watch_like(const QByteArray &initial)
    {
        stored = initial;
        return ScriptedService([this](const QByteArray &request) -> QByteArray {
            if (request == "<TNCMD>read-settings</TNCMD>")
                return "<TNRES>" + stored + "</TNRES>";
            if (request.startsWith("<TNCMD>write-settings ")) {
                // 22 is the length of "<TNCMD>write-settings " and 8 is the length of "</TNCMD>",
                // so only the JSON body between them is kept.
                stored = request.mid(22, request.size() - 22 - 8);
                return write_reply;
            }
            return "<TNRES>?</TNRES>";
        });
    }
    QByteArray stored;
    // Tests replace this to make the watch refuse a write.
    QByteArray write_reply = "<TNRES>OK</TNRES>";
};

TEST(AgeFromBirthday, WholeThreeHundredSixtyFiveDayYears)
{
    const double now = 1.7e9;
    const qint64 year = 365LL * 86400;
    EXPECT_EQ(age_at(qint64(now) - 20 * year, now), 20);
    // One second short of 20 whole years gives 19, so ages are truncated, not rounded.
    EXPECT_EQ(age_at(qint64(now) - 20 * year + 1, now), 19);
    // Half a year in the future is -0.5 years, which truncates toward zero to 0.
    EXPECT_EQ(age_at(qint64(now) + year / 2, now), 0);
    EXPECT_EQ(age_at(qint64(now) + 3 * year, now), -3);
    // 1.7e9 / 31536000 is about 53.9, so the expected age is 53.
    EXPECT_EQ(age_at(0, now), int(now / year));
    // The clock reading is the local wall clock taken as UTC.
    const double local = local_clock_seconds();
    const QDateTime wall = QDateTime::currentDateTime();
    // Allows 5 seconds for the clock to move between the two readings.
    EXPECT_NEAR(local, QDateTime(wall.date(), wall.time(), Qt::UTC).toSecsSinceEpoch(), 5);
    EXPECT_EQ(age_from_birthday(qint64(local) - 30 * year - 100), 30);
}

TEST_F(SettingsTest, ReadStoresTheBodyAndFailureForgetsIt)
{
    {
        ScriptedService service = watch_like(R"({"nick":"塔"})");
        EXPECT_EQ(read_settings("W1"), R"({"nick":"塔"})");
        EXPECT_EQ(get_prop("nick"), QString::fromUtf8("塔"));
    }
    // A failed read clears the cached body, so every property reads N/A.
    EXPECT_EQ(read_settings("W1"), "FAIL"); // nothing listens any more
    EXPECT_EQ(get_prop("nick"), "N/A");
    EXPECT_EQ(get_prop("age"), "N/A");

    ScriptedService empty([](const QByteArray &) { return QByteArray("<TNRES></TNRES>"); });
    // An empty reply body is returned as an empty string and still leaves no properties.
    EXPECT_EQ(read_settings("W1"), "");
    EXPECT_EQ(get_prop("nick"), "N/A");
    ScriptedService untagged([](const QByteArray &) { return QByteArray("{\"nick\":\"x\"}"); });
}

TEST_F(SettingsTest, WriteSendsNineMembersInOrderAndRefreshes)
{
    ScriptedService service = watch_like("{}");
    // Placed 1000 seconds past 25 whole years, so the computed age stays 25 even if the clock
    // ticks during the call.
    const qint64 born = qint64(local_clock_seconds()) - 25LL * 365 * 86400 - 1000;
    const QString reply = TChromeExtension::set_settings(QString::fromUtf8("小\"明\\"), "1", "170", "60", "ABJ",
                                                         "54511", "0", "0", QString::number(born));
    EXPECT_EQ(reply, "<TNRES>OK</TNRES>");
    const QList<QByteArray> requests = service.requests();
    ASSERT_EQ(requests.size(), 2) << "a successful write is read back";
    // The quote and backslash in the nick are JSON-escaped, air_city and air_station passed as "0"
    // go out as empty strings, and age is computed from the birthday and sent between them.
    EXPECT_EQ(requests[0], QString::fromUtf8(R"(<TNCMD>write-settings {"nick":"小\"明\\","sex":"1","height":"170",)"
                                             R"("weight":"60","weather_city":"54511","air_city":"","age":"25",)"
                                             R"("air_station":"","birthday":")").toUtf8()
                               + QByteArray::number(born) + "\"}</TNCMD>");
    EXPECT_FALSE(requests[0].contains("ABJ")) << "the province is not sent";
    EXPECT_EQ(requests[1], "<TNCMD>read-settings</TNCMD>");
    EXPECT_TRUE(QJsonDocument::fromJson(stored).isObject());

    EXPECT_EQ(get_prop("nick"), QString::fromUtf8("小\"明\\"));
    // Empty air values stored on the watch read back as "0".
    EXPECT_EQ(get_prop("air_city"), "0");
    EXPECT_EQ(get_prop("air_station"), "0");
    EXPECT_EQ(get_prop("age"), "25");
    const QStringList bodies = log_bodies();
    const qsizetype first = bodies.indexOf(QRegularExpression(R"(^\[Debug\] chrome_extension\.set_settings\(.*\);$)"));
    ASSERT_GE(first, 0);
    EXPECT_TRUE(bodies[first].contains(",ABJ,54511,0,0,"));
    EXPECT_EQ(bodies.mid(first + 1, 3), (QStringList{"[Debug] calling write-settings", "[Debug] calling age calculate:",
                                                     "[Debug] " + QString::number(born)}));
    EXPECT_EQ(bodies.mid(first + 4, 3), (QStringList{"[Debug] 25", "[Debug] age=25", "[Info] write settings."}));
}

TEST_F(SettingsTest, RefusedWriteIsNotReadBack)
{
    ScriptedService service = watch_like("{}");
    write_reply = "<TNRES>NO</TNRES>";
    EXPECT_EQ(TChromeExtension::set_settings("n", "1", "1", "1", "P", "C", "A", "S", "0"), "<TNRES>NO</TNRES>");
    // Only the write was sent, because the NO reply skips the read-back.
    EXPECT_EQ(service.requests().size(), 1);
}

TEST_F(SettingsTest, BirthdayThatIsNoNumberSendsNothing)
{
    ScriptedService service = watch_like("{}");
    // An empty, non-numeric, fractional or larger-than-64-bit birthday fails before any request is
    // sent.
    for (const char *birthday : {"", "12a", "1.5", "99999999999999999999"})
        EXPECT_EQ(TChromeExtension::set_settings("n", "1", "1", "1", "P", "C", "0", "0", birthday), "FAIL") << birthday;
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(SettingsTest, PropertiesOfOddSettings)
{
    // Non-string values come back as compact JSON, a missing key as empty, and an empty
    // air_station as "0". Age is recomputed from birthday and ignores the stored "40": a
    // non-numeric birthday gives 0, while a zero or missing birthday gives the age counted from 0.
    const struct { QByteArray settings; const char *prop; QString value; } cases[] = {
        {R"({"height":170,"obj":{"a":[1,2]},"flag":true,"none":null})", "height", "170"},
        {R"({"height":170,"obj":{"a":[1,2]},"flag":true,"none":null})", "obj", R"({"a":[1,2]})"},
        {R"({"height":170,"obj":{"a":[1,2]},"flag":true,"none":null})", "flag", "true"},
        {R"({"height":170,"obj":{"a":[1,2]},"flag":true,"none":null})", "none", "null"},
        {R"({"height":170})", "weight", ""},
        {R"({"air_city":"54511","air_station":""})", "air_city", "54511"},
        {R"({"air_city":"54511","air_station":""})", "air_station", "0"},
        {R"({"birthday":"soon","age":"40"})", "age", "0"},
        {R"({"birthday":0,"age":"40"})", "age", QString::number(int(local_clock_seconds() / 31536000))},
        {R"({"age":"40"})", "age", QString::number(int(local_clock_seconds() / 31536000))},
        {"not json at all", "nick", ""},
    };
    for (const auto &c : cases) {
        // Each service lives for one iteration only, so each read sees just that case's body.
        ScriptedService service([&](const QByteArray &) { return "<TNRES>" + c.settings + "</TNRES>"; });
        read_settings("W1");
        EXPECT_EQ(get_prop(c.prop), c.value) << c.settings.toStdString() << " " << c.prop;
    }
}

} // namespace
