/*
 * Checks the compiled region tables and the lookups built on them: provinces, cities, air-quality
 * cities and stations, the HTML option lists per province and per city, and code-to-name lookups.
 * A failed list lookup answers one fixed option, while a failed name lookup answers an empty
 * string. The last test runs the table generator on broken copies of the source tables and expects
 * it to refuse each one.
 */
#include "regions/cities.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The single option that every failed list lookup returns.
const QString fail_option = "<option value=\"lookup fail\">lookup fail</option>";

// Splits an option list back into options. SkipEmptyParts drops the empty piece after the last
// closing tag, so a two-option list counts 2 and an empty string counts 0.
QStringList options_of(const QString &list)
{
    QStringList out = list.split("</option>", Qt::SkipEmptyParts);
    for (QString &o : out)
        o += "</option>";
    return out;
}

TEST(Regions, TableSizesAndPerProvinceCounts)
{
    const RegionTables &t = region_tables();
    EXPECT_EQ(t.province_names.size(), 34);
    EXPECT_EQ(t.city_names.size(), 2350);
    EXPECT_EQ(t.air_city_names.size(), 78);
    EXPECT_EQ(t.station_names.size(), 510);
    // This is one fewer than the 78 air-quality cities; 54285, checked below, has no station list.
    EXPECT_EQ(t.air_city_station_options.size(), 77);
    // These counts add up to 2350, the same as the number of city names.
    const struct { const char *province; int cities; } counts[] = {
        {"AAH", 80}, {"AAM", 1}, {"ABJ", 11}, {"ACQ", 34}, {"AFJ", 70}, {"AGD", 87}, {"AGS", 78},
        {"AGX", 89}, {"AGZ", 85}, {"AHA", 119}, {"AHB", 78}, {"AHE", 143}, {"AHI", 20}, {"AHL", 82},
        {"AHN", 96}, {"AJL", 49}, {"AJS", 68}, {"AJX", 88}, {"ALN", 54}, {"ANM", 119}, {"ANX", 20},
        {"AQH", 43}, {"ASC", 160}, {"ASD", 122}, {"ASH", 11}, {"ASN", 98}, {"ASX", 109}, {"ATJ", 13},
        {"ATW", 1}, {"AXG", 1}, {"AXJ", 96}, {"AXZ", 33}, {"AYN", 124}, {"AZJ", 68},
    };
    for (const auto &c : counts)
        EXPECT_EQ(options_of(get_cities_of_province(c.province)).size(), c.cities) << c.province;
}

TEST(Regions, CityLists)
{
    EXPECT_EQ(get_cities_of_province("AAM"), QString::fromUtf8("<option value=\"45011\">澳门</option>"));
    const QStringList jx = options_of(get_cities_of_province("AJX"));
    // Two cities share a name under different codes; both are kept, in table order.
    const int first = jx.indexOf(QString::fromUtf8("<option value=\"58619\">抚州</option>"));
    const int second = jx.indexOf(QString::fromUtf8("<option value=\"58617\">抚州</option>"));
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first) << "both 抚州, in table order";
    // Province codes are matched exactly, so lower case, a trailing space, an unknown code or a
    // city code all give the failure option.
    for (const char *bad : {"aah", "", "AAH ", "XYZ", "54511"})
        EXPECT_EQ(get_cities_of_province(bad), fail_option) << bad;
}

TEST(Regions, StationLists)
{
    // Code 0 is a special case and answers a single option whose value is 0.
    EXPECT_EQ(get_stations_list_for_city("0"), QString::fromUtf8("<option value=\"0\">无</option>"));
    const QStringList beijing = options_of(get_stations_list_for_city("54511"));
    ASSERT_EQ(beijing.size(), 12);
    EXPECT_EQ(beijing.first(), QString::fromUtf8("<option value=\"1001A\">万寿西宫</option>"));
    EXPECT_TRUE(beijing.last().startsWith("<option value=\"1012A\">"));
    // mid(15, 5) skips the 15 characters of <option value=" and takes the five-character station
    // code.
    EXPECT_EQ(options_of(get_stations_list_for_city("57773")).first().mid(15, 5), "1508A");
    EXPECT_EQ(get_stations_list_for_city("54285"), fail_option) << "an air-quality city without stations";
    EXPECT_EQ(get_stations_list_for_city("99999"), fail_option);
}

TEST(Regions, Lookups)
{
    // Unlike the list functions, these return an empty string for unknown codes. Station codes are
    // case-sensitive, and 0 maps to the same special name as in the station list.
    const struct { QString (*fn)(const QString &); const char *code; const char *expected; } cases[] = {
        {get_province_name_by_city_code, "54511", "北京"},
        {get_province_name_by_city_code, "99999", ""},
        {get_province_code_by_city_code, "54511", "ABJ"},
        {get_province_code_by_city_code, "53352", "ANM"},
        {get_city_name_by_city_code, "53352", "达尔罕茂明安联合旗"},
        {get_city_name_by_city_code, "58761", ""},
        {get_city_name_by_city_code, "", ""},
        {get_air_city_name_by_station_code, "0", "无"},
        {get_air_city_name_by_station_code, "1001A", "北京"},
        {get_air_city_name_by_station_code, "9999A", ""},
        {get_air_city_code_by_station_code, "1001A", "54511"},
        {get_air_city_code_by_station_code, "1413A", "59758"},
        {get_station_name_by_station_code, "1118A", "双D港"},
        {get_station_name_by_station_code, "1001a", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.fn(c.code), QString::fromUtf8(c.expected)) << c.code;
}

// The build refuses tables that break their rules.
TEST(RegionGenerator, RefusesBrokenTables)
{
    // Each case appends one bad tab-separated row to a fresh copy of the real tables. The
    // complaint is text the generator must print.
    const struct { const char *file; QByteArray extra_row; const char *complaint; } cases[] = {
        {"provinces.tsv", "AAH\t安徽\n", "duplicate key AAH"},
        {"cities.tsv", "12345\t某地\tAZZ\n", "unknown province AZZ"},
        {"stations.tsv", "54511\t1001A\t重复\n", "duplicate key 1001A"},
        {"stations.tsv", "11111\t9999A\t孤站\n", "unknown air-quality city 11111"},
        {"air_cities.tsv", "12345\t<b>\n", "angle bracket"},
        {"cities.tsv", "1234\t短码\tABJ\n", "malformed code 1234"},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        for (const char *name : {"provinces.tsv", "cities.tsv", "air_cities.tsv", "stations.tsv"})
            QFile::copy(QStringLiteral(TARN_REGION_DATA) + "/" + name, dir.path() + "/" + name);
        QFile f(dir.path() + "/" + c.file);
        // A copy can keep the source file's read-only permission, so owner write is added before
        // appending.
        f.setPermissions(f.permissions() | QFileDevice::WriteOwner);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(c.extra_row);
        f.close();
        QProcess gen;
        gen.setProcessChannelMode(QProcess::MergedChannels);
        gen.start(TARN_GEN_REGIONS, {dir.path(), dir.path() + "/out.inc"});
        ASSERT_TRUE(gen.waitForFinished(30000));
        const QString out = QString::fromUtf8(gen.readAll());
        // A refusal means a non-zero exit, the complaint in the merged output, and no output file
        // at all.
        EXPECT_NE(gen.exitCode(), 0) << c.file;
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.complaint))) << out.toStdString();
        EXPECT_FALSE(QFile::exists(dir.path() + "/out.inc"));
    }
}

} // namespace
