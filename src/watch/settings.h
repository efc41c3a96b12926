#pragma once
// The wearer's settings: read from the watch into a per-device store,
// answered to the page property by property, written back with the age
// derived from the birthday.

#include <QString>

// Reads the watch's settings into the store; the settings text, or "FAIL"
// (and the device's entry is dropped).
QString read_settings(const QString &serial);

// Sends the nine members as compact JSON; the watch's reply, or "FAIL".
// A birthday that is not a whole number sends nothing and gives "FAIL".
QString write_settings(const QString &serial, const QString &nick, const QString &sex, const QString &height,
                       const QString &weight, const QString &weather_city, const QString &air_city,
                       const QString &air_station, const QString &birthday);

// The stored settings of the current device, or empty text.
QString current_settings();

// Forgets the settings of every device (the current watch was unplugged).
void clear_settings_store();

// Whole 365-day years from `birthday` (seconds since 1970) to the local
// clock's reading taken as seconds since 1970.
int age_from_birthday(qint64 birthday);
// The same, with the clock reading given.
int age_at(qint64 birthday, double now_seconds);
// The local clock's reading as seconds since 1970, no time-zone offset.
double local_clock_seconds();

// The JSON object the watch is sent: nine members, in order, no blanks.
QString settings_json(const QString &nick, const QString &sex, const QString &height, const QString &weight,
                      const QString &weather_city, const QString &air_city, const QString &age,
                      const QString &air_station, const QString &birthday);

// The page's view of one property of the current device's settings.
QString get_prop(const QString &prop_name);
