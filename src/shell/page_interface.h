#pragma once
// Page to native: the functions of the page's global `app` object.
//
// The table of TChromeExtension's methods is the single source for both the
// script that defines `app` in every frame and the checks on the native
// side, so the two cannot drift apart.

#include <QJsonArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The window's timers that the flows switch on and off.
enum class WindowTimer { Firmware, AdbPush, Upgrade };

// Window work that page calls and flows ask for; the window implements it
// and hands it over to its own thread.
class PageWindow {
public:
    virtual ~PageWindow() = default;
    virtual void min() = 0;
    virtual void max() = 0;
    virtual void close() = 0;
    virtual QString select_file() = 0;
    virtual void start_timer(WindowTimer timer) = 0;
    virtual void stop_timer(WindowTimer timer) = 0;
};
void set_page_window(PageWindow *window);
// Runs `work` with the window, if there is one.
void with_page_window(const std::function<void(PageWindow &)> &work);

class TChromeExtension {
public:
    static void set_current_device_no(const QString &device_no);
    static QString get_current_device_no();
    static QString woa_return(const QString &phone);
    static QString woa_logout();
    static QString deactive();
    static QString set_settings(const QString &nick, const QString &sex, const QString &height,
                                const QString &weight, const QString &province, const QString &city,
                                const QString &air_city, const QString &air_station, const QString &birthday);
    static void reload_settings();
    static QString get_prop(const QString &prop_name);
    static QString http_get(const QString &url);
    static QString download_firmware(const QString &url, int target_version, const QString &sn, int size,
                                     const QString &sha1);
    static void flash_firmware_manual(const QString &local_file, const QString &firmware_target_version,
                                      const QString &sn);
    static void flash_downloaded_firmware();
    static QString format_bytes(int bytes);
    static QString format_MBs(int mb);
    static QString get_province_name_by_city_code(const QString &city_code);
    static QString get_province_code_by_city_code(const QString &city_code);
    static QString get_city_name_by_city_code(const QString &city_code);
    static QString get_cities_of_province(const QString &province_code);
    static QString get_air_city_code_by_station_code(const QString &station_code);
    static QString get_air_city_name_by_station_code(const QString &station_code);
    static QString get_station_name_by_station_code(const QString &station_code);
    static QString get_stations_list_for_city(const QString &air_city_code);
    static QString select_file();
    static void min();
    static void max();
    static void close();
};

enum class ParamType { Text, Integer };

struct PageFunction {
    QString name;
    QList<ParamType> params;
    bool has_result = false;
    std::function<QString(const QJsonArray &)> invoke; // arguments already checked
};

// Every page function, in declaration order.
const QList<PageFunction> &page_functions();

// True when the arguments match the function's parameters exactly: the same
// count, strings for texts, whole numbers in the signed 32-bit range for
// integers.
bool page_args_valid(const PageFunction &function, const QJsonArray &args);

// Runs one page call. std::nullopt when the call is refused (unknown name,
// wrong arguments); a procedure gives an empty text. Nothing thrown by an
// operation gets out of here.
std::optional<QString> call_page_function(const QString &name, const QJsonArray &args);

// Whether a document of this origin may call `app`: our own page (a file://
// document; the window never navigates anywhere else) and the opaque origin
// of the window's first about:blank. Web content never has either.
bool bridge_initiator_allowed(const QString &origin);

// The script, run in every frame before the page's own, that defines the
// frozen global `app`. Each function checks its arguments as above, returns
// undefined without contacting native code when they are wrong, and
// otherwise asks `scheme`: synchronously for the result.
QString app_injection_script(const QString &scheme);
