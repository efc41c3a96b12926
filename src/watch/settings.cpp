/*
 * Keeps, per serial, the settings text each watch last returned, guarded by one mutex.
 * read_settings fills or drops a serial's entry from one watch exchange. write_settings sends the
 * nine-member JSON and reads the settings back after an OK reply, so the store follows the watch.
 * get_prop answers from the current device's entry and parses it as JSON on every call. Ages are
 * derived from a birthday in seconds, measured against the local clock read as if it were UTC.
 */
#include "watch/settings.h"

#include "log/logger.h"
#include "shell/helpers.h"
#include "watch/channel.h"
#include "watch/current_device.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>

#include <cmath>
#include <optional>

namespace {

// Guards settings_store only; the current serial has its own lock.
QMutex store_lock;
QMap<QString, QString> settings_store;

QString json_string(const QString &value)
{
    return QLatin1Char('"') + json_escape(value) + QLatin1Char('"');
}

// A member in text form: a string's content, any other value's JSON text.
QString member_text(const QJsonObject &object, const QString &name)
{
    const QJsonValue v = object.value(name);
    if (v.isUndefined())
        return QString();
    if (v.isString())
        return v.toString();
    // The value is wrapped in a one-element array because QJsonDocument serializes only arrays and
    // objects, and the brackets are then cut off. For example, 170 becomes "[170]" and then "170",
    // true becomes "true", and null becomes "null".
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

std::optional<qint64> whole_number(const QString &text)
{
    bool ok = false;
    // Base 10 only; text such as "12a", empty text, or a number too large for qint64 gives
    // nullopt.
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace

QString read_settings(const QString &serial)
{
    const QString reply = watch_exchange(serial, QStringLiteral("<TNCMD>read-settings</TNCMD>"));
    // Any reply that does not start with the reply tag, an empty one included, drops the serial's
    // entry, so current_settings then gives empty text for it.
    if (reply == QLatin1String("FAIL") || !reply.startsWith(QLatin1String("<TNRES>"))) {
        QMutexLocker lock(&store_lock);
        settings_store.remove(serial);
        return QStringLiteral("FAIL");
    }
    // The tags are cut by position; only the opening tag was checked.
    const QString body = strip_reply_tags(reply);
    Logger.debug(body);
    // The store is locked only after the exchange, so a slow watch never holds store_lock.
    QMutexLocker lock(&store_lock);
    settings_store.insert(serial, body);
    return body;
}

QString settings_json(const QString &nick, const QString &sex, const QString &height, const QString &weight,
                      const QString &weather_city, const QString &air_city, const QString &age,
                      const QString &air_station, const QString &birthday)
{
    // Pairing names with pointers fixes the member order. Every value is written as a JSON string,
    // so the age goes out quoted, e.g. "age":"30".
    const std::pair<const char *, const QString *> members[] = {
        {"nick", &nick}, {"sex", &sex}, {"height", &height}, {"weight", &weight}, {"weather_city", &weather_city},
        {"air_city", &air_city}, {"age", &age}, {"air_station", &air_station}, {"birthday", &birthday},
    };
    QString json = QStringLiteral("{");
    for (const auto &[name, value] : members) {
        // The size exceeds 1 once anything follows the opening brace, so commas go only between
        // members.
        if (json.size() > 1)
            json += QLatin1Char(',');
        json += QLatin1Char('"') + QLatin1String(name) + QLatin1String("\":") + json_string(*value);
    }
    return json + QLatin1Char('}');
}

QString write_settings(const QString &serial, const QString &nick, const QString &sex, const QString &height,
                       const QString &weight, const QString &weather_city, const QString &air_city,
                       const QString &air_station, const QString &birthday)
{
    Logger.debug(QStringLiteral("calling age calculate:"));
    Logger.debug(birthday);
    const std::optional<qint64> born = whole_number(birthday);
    if (!born)
        return QStringLiteral("FAIL"); // nothing is sent for a birthday that is no number
    const int age = age_from_birthday(*born);
    Logger.debug(QString::number(age));
    Logger.debug("age=" + QString::number(age));

    // The caller passes no age: the computed one fills settings_json's age slot, between air_city
    // and air_station.
    const QString request = "<TNCMD>write-settings "
                            + settings_json(nick, sex, height, weight, weather_city, air_city, QString::number(age),
                                            air_station, birthday)
                            + "</TNCMD>";
    Logger.info(QStringLiteral("write settings."));
    Logger.debug("> " + request);
    const QString reply = watch_exchange(serial, request);
    Logger.debug("< " + reply);
    // Only the exact OK reply triggers the reread, and its result is ignored. The watch's reply is
    // returned either way.
    if (reply == QLatin1String("<TNRES>OK</TNRES>"))
        read_settings(serial);
    return reply;
}

QString current_settings()
{
    // The serial is read under its own lock before store_lock is taken, so the two locks are never
    // held together.
    const QString device = get_current_device_no();
    QMutexLocker lock(&store_lock);
    return settings_store.value(device);
}

void clear_settings_store()
{
    QMutexLocker lock(&store_lock);
    settings_store.clear();
}

double local_clock_seconds()
{
    // The wall-clock reading itself, as if it were UTC.
    const QDateTime local = QDateTime::currentDateTime();
    // Rebuilding the local date and time as UTC keeps the zone offset out of the arithmetic. For
    // example, 08:00 local time in a UTC+8 zone counts as 08:00 UTC.
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch() / 1000.0;
}

int age_at(qint64 birthday, double now_seconds)
{
    // 31536000 is 365 × 86400. For example, birthday 0 and now 63072000 give 2. trunc rounds
    // toward zero, so a birthday less than a year in the future gives 0.
    return int(std::trunc((now_seconds - double(birthday)) / 31536000.0));
}

int age_from_birthday(qint64 birthday)
{
    return age_at(birthday, local_clock_seconds());
}

QString get_prop(const QString &prop_name)
{
    const QString settings = current_settings();
    // "N/A" appears when there is no current device or its last read failed.
    if (settings.isEmpty())
        return QStringLiteral("N/A");
    // Settings that are not a JSON object read as an object without members.
    const QJsonObject object = QJsonDocument::fromJson(settings.toUtf8()).object();
    // The age is always recomputed from birthday. A missing birthday counts as 0, giving the years
    // since 1970, and a non-numeric one gives "0".
    if (prop_name == QLatin1String("age")) {
        QString birthday = member_text(object, QStringLiteral("birthday"));
        if (birthday.isEmpty())
            birthday = QStringLiteral("0");
        const std::optional<qint64> born = whole_number(birthday);
        return born ? QString::number(age_from_birthday(*born)) : QStringLiteral("0");
    }
    QString value = member_text(object, prop_name);
    // Only these two properties default to "0" when missing or empty; others come back as empty
    // text.
    if (value.isEmpty() && (prop_name == QLatin1String("air_city") || prop_name == QLatin1String("air_station")))
        value = QStringLiteral("0");
    return value;
}
