/*
 * Builds the region tables once from compiled-in rows and answers code look-ups from them. Each
 * add_ call fills a name map; cities and stations also fill a parent map and a per-parent list of
 * ready-made option elements, in row order. The getters return names, parent codes or joined
 * option lists, giving empty text or the lookup-fail option on a miss.
 */
#include "regions/cities.h"

namespace {

// a, b and c hold the row's UTF-8 texts in the order its add_ call takes them: code and name for
// provinces and air-quality cities; code, name and province for cities; air city, code and name
// for stations.
struct RegionRow {
    const char *a;
    const char *b;
    const char *c;
};

#include "regions_data.inc"

QString joined_or_fail(const QHash<QString, QStringList> &lists, const QString &key)
{
    const auto it = lists.constFind(key);
    // An unknown parent yields the single lookup-fail option instead of empty text. A known parent
    // gives its options concatenated with no separator.
    if (it == lists.constEnd())
        return QString::fromLatin1(lookup_fail_option);
    return it->join(QString());
}

// A look-up through two maps; a miss in either gives empty text.
QString second_step(const QHash<QString, QString> &first, const QHash<QString, QString> &second, const QString &key)
{
    const auto it = first.constFind(key);
    return it == first.constEnd() ? QString() : second.value(*it);
}

} // namespace

const char lookup_fail_option[] = "<option value=\"lookup fail\">lookup fail</option>";

QString option_text(const QString &code, const QString &name)
{
    return QStringLiteral("<option value=\"") + code + QStringLiteral("\">") + name + QStringLiteral("</option>");
}

void RegionTables::add_province(const QString &code, const QString &name)
{
    province_names.insert(code, name);
}

void RegionTables::add_city(const QString &code, const QString &name, const QString &province)
{
    city_names.insert(code, name);
    city_provinces.insert(code, province);
    // Options are appended in insertion order, so a province's list follows the order of
    // city_rows. operator[] creates the list when the province's first city arrives.
    province_city_options[province].append(option_text(code, name));
}

void RegionTables::add_air_city(const QString &code, const QString &name)
{
    air_city_names.insert(code, name);
}

void RegionTables::add_station(const QString &air_city, const QString &code, const QString &name)
{
    station_names.insert(code, name);
    station_air_cities.insert(code, air_city);
    air_city_station_options[air_city].append(option_text(code, name));
}

RegionTables build_region_tables()
{
    RegionTables t;
    // Reserving by row counts avoids rehashing while the tables fill. The option-list hashes are
    // keyed by parent and are not reserved.
    t.province_names.reserve(int(std::size(province_rows)));
    t.city_names.reserve(int(std::size(city_rows)));
    t.city_provinces.reserve(int(std::size(city_rows)));
    t.station_names.reserve(int(std::size(station_rows)));
    t.station_air_cities.reserve(int(std::size(station_rows)));
    for (const RegionRow &r : province_rows)
        t.add_province(QString::fromUtf8(r.a), QString::fromUtf8(r.b));
    for (const RegionRow &r : city_rows)
        t.add_city(QString::fromUtf8(r.a), QString::fromUtf8(r.b), QString::fromUtf8(r.c));
    for (const RegionRow &r : air_city_rows)
        t.add_air_city(QString::fromUtf8(r.a), QString::fromUtf8(r.b));
    for (const RegionRow &r : station_rows)
        t.add_station(QString::fromUtf8(r.a), QString::fromUtf8(r.b), QString::fromUtf8(r.c));
    return t;
}

const RegionTables &region_tables()
{
    // A function-local static is initialised exactly once, even when first calls arrive
    // concurrently, and the tables are not changed afterwards.
    static const RegionTables tables = build_region_tables();
    return tables;
}

QString get_cities_of_province(const QString &province_code)
{
    return joined_or_fail(region_tables().province_city_options, province_code);
}

QString get_province_code_by_city_code(const QString &city_code)
{
    return region_tables().city_provinces.value(city_code);
}

QString get_province_name_by_city_code(const QString &city_code)
{
    const RegionTables &t = region_tables();
    return second_step(t.city_provinces, t.province_names, city_code);
}

QString get_city_name_by_city_code(const QString &city_code)
{
    return region_tables().city_names.value(city_code);
}

QString get_stations_list_for_city(const QString &air_city_code)
{
    return joined_or_fail(region_tables().air_city_station_options, air_city_code);
}

QString get_air_city_code_by_station_code(const QString &station_code)
{
    return region_tables().station_air_cities.value(station_code);
}

QString get_air_city_name_by_station_code(const QString &station_code)
{
    const RegionTables &t = region_tables();
    return second_step(t.station_air_cities, t.air_city_names, station_code);
}

QString get_station_name_by_station_code(const QString &station_code)
{
    return region_tables().station_names.value(station_code);
}
