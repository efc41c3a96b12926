/*
 * Exposes the static TChromeExtension methods to the page as the functions of a global `app`
 * object. page_functions builds one table from the method signatures, recording each name, its
 * parameter kinds and whether it returns text. app_injection_script turns that table into the
 * page's script, and call_page_function uses the same table to check and run incoming calls.
 * Window work goes through the PageWindow registered with set_page_window, under a single mutex.
 * Most methods forward to free functions of the same name, called with :: so they do not recurse
 * into themselves.
 */
#include "shell/page_interface.h"

#include "log/logger.h"
#include "regions/cities.h"
#include "shell/helpers.h"
#include "update/firmware.h"
#include "shell/chrome_exec.h"
#include "watch/channel.h"
#include "watch/current_device.h"
#include "watch/settings.h"

#include <QJsonDocument>
#include <QMutex>

#include <cmath>
#include <utility>

namespace {

// Guards page_window. with_page_window holds this lock while its work runs, so
// set_page_window(nullptr) waits for a window call in progress. After the window is cleared, no
// call reaches it.
QMutex window_lock;
PageWindow *page_window = nullptr;

// Maps a parameter type to its ParamType and its JSON reader. Only const QString & and int are
// specialised, so registering a method with any other parameter type fails to compile.
template <typename T> struct Param;
template <> struct Param<const QString &> {
    static constexpr ParamType type = ParamType::Text;
    static QString get(const QJsonValue &v) { return v.toString(); }
};
template <> struct Param<int> {
    static constexpr ParamType type = ParamType::Integer;
    // Truncation is exact here because page_args_valid has already required a whole number in int
    // range.
    static int get(const QJsonValue &v) { return int(v.toDouble()); }
};

// Expands one args.at(I) per parameter, in order. For download_firmware, indices 0 to 4 are read
// as text, int, text, int, text. A void method yields an empty QString, which is the answer a
// procedure gives.
template <typename R, typename... A, std::size_t... I>
QString invoke_with(R (*fn)(A...), const QJsonArray &args, std::index_sequence<I...>)
{
    if constexpr (std::is_void_v<R>) {
        fn(Param<A>::get(args.at(qsizetype(I)))...);
        return QString();
    } else {
        return fn(Param<A>::get(args.at(qsizetype(I)))...);
    }
}

// The parameter kinds and has_result come from the function pointer's type, so an entry cannot
// disagree with its method's signature.
template <typename R, typename... A>
PageFunction page_function(const char *name, R (*fn)(A...))
{
    return PageFunction{QString::fromLatin1(name), {Param<A>::type...}, !std::is_void_v<R>,
                        [fn](const QJsonArray &args) { return invoke_with(fn, args, std::index_sequence_for<A...>{}); }};
}

// #name makes the name the page sees identical to the method's own name.
#define PAGE_FUNCTION(name) page_function(#name, &TChromeExtension::name)

// JSON numbers arrive as doubles. 3 and 3.0 pass; 3.5, 2147483648 and the string "3" fail.
bool whole_int32(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return std::isfinite(d) && std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0;
}

} // namespace

void set_page_window(PageWindow *window)
{
    QMutexLocker lock(&window_lock);
    page_window = window;
}

void with_page_window(const std::function<void(PageWindow &)> &work)
{
    QMutexLocker lock(&window_lock);
    if (page_window)
        work(*page_window);
}

const QList<PageFunction> &page_functions()
{
    // Built once, on first use; C++ makes the initialisation of a static local thread-safe. Its
    // order is also the order of the entries in the injection script.
    static const QList<PageFunction> table = {
        PAGE_FUNCTION(set_current_device_no),
        PAGE_FUNCTION(get_current_device_no),
        PAGE_FUNCTION(woa_return),
        PAGE_FUNCTION(woa_logout),
        PAGE_FUNCTION(deactive),
        PAGE_FUNCTION(set_settings),
        PAGE_FUNCTION(reload_settings),
        PAGE_FUNCTION(get_prop),
        PAGE_FUNCTION(http_get),
        PAGE_FUNCTION(download_firmware),
        PAGE_FUNCTION(flash_firmware_manual),
        PAGE_FUNCTION(flash_downloaded_firmware),
        PAGE_FUNCTION(format_bytes),
        PAGE_FUNCTION(format_MBs),
        PAGE_FUNCTION(get_province_name_by_city_code),
        PAGE_FUNCTION(get_province_code_by_city_code),
        PAGE_FUNCTION(get_city_name_by_city_code),
        PAGE_FUNCTION(get_cities_of_province),
        PAGE_FUNCTION(get_air_city_code_by_station_code),
        PAGE_FUNCTION(get_air_city_name_by_station_code),
        PAGE_FUNCTION(get_station_name_by_station_code),
        PAGE_FUNCTION(get_stations_list_for_city),
        PAGE_FUNCTION(select_file),
        PAGE_FUNCTION(min),
        PAGE_FUNCTION(max),
        PAGE_FUNCTION(close),
    };
    return table;
}

bool page_args_valid(const PageFunction &function, const QJsonArray &args)
{
    if (args.size() != function.params.size())
        return false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const bool ok = function.params[i] == ParamType::Text ? args.at(i).isString() : whole_int32(args.at(i));
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> call_page_function(const QString &name, const QJsonArray &args)
{
    // Linear search by name, where the first matching entry decides. Wrong arguments give nullopt
    // without running anything.
    for (const PageFunction &function : page_functions()) {
        if (function.name != name)
            continue;
        if (!page_args_valid(function, args))
            return std::nullopt;
        // A thrown exception is logged with the function's name and answered with empty text
        // rather than nullopt, so the page sees an ordinary empty result.
        try {
            return function.invoke(args);
        } catch (const std::exception &e) {
            Logger.error("app." + name + ": " + QString::fromLocal8Bit(e.what()));
        } catch (...) {
            Logger.error("app." + name + ": unexpected failure");
        }
        return QString();
    }
    return std::nullopt;
}

bool bridge_initiator_allowed(const QString &origin)
{
    return origin == QLatin1String("file://") || origin == QLatin1String("null");
}

QString app_injection_script(const QString &scheme)
{
    // Each entry is [name, kinds, has_result]. set_settings, for instance, becomes
    // ["set_settings","sssssssss",true]. A JavaScript array literal accepts the trailing comma.
    QString table;
    for (const PageFunction &f : page_functions()) {
        QString types;
        for (ParamType p : f.params)
            types += p == ParamType::Text ? QLatin1Char('s') : QLatin1Char('i');
        // The two-argument arg() fills %1 with this table and %2 with the scheme in one pass. In
        // the script, each call puts its arguments as a JSON array in the query of a synchronous
        // GET to scheme:name. The result therefore becomes the call's return value. Procedures and
        // any failure return undefined.
        table += QStringLiteral("[\"%1\",\"%2\",%3],").arg(f.name, types, f.has_result ? "true" : "false");
    }
    // Everything the wrapper relies on is captured now, before any page
    // script runs, so a page cannot bend `app` by replacing globals.
    return QStringLiteral(R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'app')) return;
  var XHR = window.XMLHttpRequest, stringify = JSON.stringify, encode = encodeURIComponent;
  var isInteger = Number.isInteger, slice = Array.prototype.slice, define = Object.defineProperty;
  var table = [%1];
  function accepts(value, type) {
    if (type === 's') return typeof value === 'string';
    return typeof value === 'number' && isInteger(value) && value >= -2147483648 && value <= 2147483647;
  }
  function call(name, types, hasResult, args) {
    if (args.length !== types.length) return undefined;
    for (var i = 0; i < types.length; i++) if (!accepts(args[i], types[i])) return undefined;
    try {
      var request = new XHR();
      request.open('GET', '%2:' + name + '?' + encode(stringify(slice.call(args))), false);
      request.send();
      return hasResult ? request.responseText : undefined;
    } catch (e) {
      return undefined;
    }
  }
  var app = {};
  table.forEach(function (entry) {
    app[entry[0]] = function () { return call(entry[0], entry[1], entry[2], arguments); };
  });
  Object.freeze(app);
  function install(win) {
    try {
      if (!Object.prototype.hasOwnProperty.call(win, 'app')) define(win, 'app', { value: app, enumerable: true });
    } catch (e) { /* another origin's frame: not ours to serve */ }
  }
  install(window);
  // The engine runs this script in every document it loads, but not in the
  // about:blank documents of frames, which never load anything: give those
  // ours as soon as they appear.
  function installFrames(root) {
    var frames = root.querySelectorAll ? root.querySelectorAll('iframe,frame') : [];
    for (var i = 0; i < frames.length; i++) if (frames[i].contentWindow) install(frames[i].contentWindow);
    if (root.tagName === 'IFRAME' || root.tagName === 'FRAME') install(root.contentWindow);
  }
  document.addEventListener('load', function (e) { if (e.target && e.target.contentWindow) install(e.target.contentWindow); }, true);
  new MutationObserver(function (changes) {
    changes.forEach(function (c) { c.addedNodes.forEach(function (n) { if (n.nodeType === 1) installFrames(n); }); });
  }).observe(document, { childList: true, subtree: true });
})();
)JS").arg(table, scheme);
}

// --- the methods -----------------------------------------------------------

void TChromeExtension::set_current_device_no(const QString &device_no)
{
    // ::set_current_device_no names the free function; without the prefix, the call would resolve
    // to this static member and recurse.
    Logger.info("set_current_device_no:" + device_no);
    ::set_current_device_no(device_no);
}

QString TChromeExtension::get_current_device_no()
{
    return ::get_current_device_no();
}

QString TChromeExtension::woa_return(const QString &phone)
{
    // The result of watch_activate is discarded. The after_woa_return call is then handed to
    // ChromeExec, and the page gets empty text.
    watch_activate(::get_current_device_no(), phone);
    ChromeExec(script_call("after_woa_return"));
    return QString();
}

QString TChromeExtension::deactive()
{
    return watch_deactivate(::get_current_device_no());
}

QString TChromeExtension::set_settings(const QString &nick, const QString &sex, const QString &height,
                                       const QString &weight, const QString &province, const QString &city,
                                       const QString &air_city, const QString &air_station, const QString &birthday)
{
    Logger.debug("chrome_extension.set_settings("
                 + QStringList{nick, sex, height, weight, province, city, air_city, air_station, birthday}.join(',')
                 + ");");
    // "0" is the page's code for "none"; the watch wants empty text.
    const auto none_to_empty = [](const QString &code) { return code == QLatin1String("0") ? QString() : code; };
    Logger.debug(QStringLiteral("calling write-settings"));
    // Only the air city and station pass through none_to_empty, so "0" becomes empty text and any
    // other code is kept as it is.
    return write_settings(::get_current_device_no(), nick, sex, height, weight, city, none_to_empty(air_city),
                          none_to_empty(air_station), birthday);
}

void TChromeExtension::reload_settings()
{
    // Reads the settings of whichever device is current when the call arrives.
    read_settings(::get_current_device_no());
}

QString TChromeExtension::get_prop(const QString &prop_name)
{
    return ::get_prop(prop_name);
}

QString TChromeExtension::woa_logout()
{
    ChromeExec(script_call("after_woa_logout"));
    return QString();
}

QString TChromeExtension::select_file()
{
    QString path;
    // The caller waits until the window returns a path. With no window registered, the result
    // stays empty.
    with_page_window([&](PageWindow &w) { path = w.select_file(); });
    return path;
}

void TChromeExtension::min()
{
    // Does nothing when no window is registered; max and close behave the same way.
    with_page_window([](PageWindow &w) { w.min(); });
}

void TChromeExtension::max()
{
    with_page_window([](PageWindow &w) { w.max(); });
}

void TChromeExtension::close()
{
    with_page_window([](PageWindow &w) { w.close(); });
}

// These lookups each forward one code to the free function of the same name and return its text
// unchanged.
QString TChromeExtension::get_province_name_by_city_code(const QString &city_code)
{
    return ::get_province_name_by_city_code(city_code);
}

QString TChromeExtension::get_province_code_by_city_code(const QString &city_code)
{
    return ::get_province_code_by_city_code(city_code);
}

QString TChromeExtension::get_city_name_by_city_code(const QString &city_code)
{
    return ::get_city_name_by_city_code(city_code);
}

QString TChromeExtension::get_cities_of_province(const QString &province_code)
{
    return ::get_cities_of_province(province_code);
}

QString TChromeExtension::get_air_city_code_by_station_code(const QString &station_code)
{
    return ::get_air_city_code_by_station_code(station_code);
}

QString TChromeExtension::get_air_city_name_by_station_code(const QString &station_code)
{
    return ::get_air_city_name_by_station_code(station_code);
}

QString TChromeExtension::get_station_name_by_station_code(const QString &station_code)
{
    return ::get_station_name_by_station_code(station_code);
}

QString TChromeExtension::get_stations_list_for_city(const QString &air_city_code)
{
    return ::get_stations_list_for_city(air_city_code);
}

QString TChromeExtension::http_get(const QString &url)
{
    return ::http_get(url);
}

QString TChromeExtension::format_bytes(int bytes)
{
    // The page's int widens to qint64 here, so sizes this route can format stay within the signed
    // 32-bit range.
    return ::format_bytes(bytes);
}

QString TChromeExtension::format_MBs(int mb)
{
    return ::format_MBs(mb);
}

QString TChromeExtension::download_firmware(const QString &url, int target_version, const QString &sn, int size,
                                            const QString &sha1)
{
    // Arguments pass through unchanged. page_args_valid has already made size and target_version
    // whole 32-bit numbers.
    return ::download_firmware(url, target_version, sn, size, sha1);
}

void TChromeExtension::flash_firmware_manual(const QString &local_file, const QString &firmware_target_version,
                                             const QString &sn)
{
    ::flash_firmware_manual(local_file, firmware_target_version, sn);
}

// Takes no parameters, so the page must send an empty argument array.
void TChromeExtension::flash_downloaded_firmware()
{
    ::flash_downloaded_firmware();
}
