#pragma once
// The province, weather-city, air-quality city and station tables behind
// the wearer's place settings, compiled into the program and built once at
// start-up; read-only afterwards, so any thread may read them.

#include <QHash>
#include <QString>
#include <QStringList>

struct RegionTables {
    QHash<QString, QString> province_names;
    QHash<QString, QString> city_names;
    QHash<QString, QString> city_provinces;
    QHash<QString, QStringList> province_city_options;
    QHash<QString, QString> air_city_names;
    QHash<QString, QString> station_names;
    QHash<QString, QString> station_air_cities;
    QHash<QString, QStringList> air_city_station_options;

    void add_province(const QString &code, const QString &name);
    void add_city(const QString &code, const QString &name, const QString &province);
    void add_air_city(const QString &code, const QString &name);
    void add_station(const QString &air_city, const QString &code, const QString &name);
};

// Builds a fresh set of tables from the compiled-in data.
RegionTables build_region_tables();

// The process's tables, built on first use; start-up calls it early so that
// no page call pays for it.
const RegionTables &region_tables();

// `<option value="CODE">NAME</option>`
QString option_text(const QString &code, const QString &name);

extern const char lookup_fail_option[];

QString get_cities_of_province(const QString &province_code);
QString get_province_code_by_city_code(const QString &city_code);
QString get_province_name_by_city_code(const QString &city_code);
QString get_city_name_by_city_code(const QString &city_code);
QString get_stations_list_for_city(const QString &air_city_code);
QString get_air_city_code_by_station_code(const QString &station_code);
QString get_air_city_name_by_station_code(const QString &station_code);
QString get_station_name_by_station_code(const QString &station_code);
