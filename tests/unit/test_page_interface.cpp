/*
 * Checks the bridge between the embedded page and native code. It covers the fixed list of page
 * functions and their argument signatures, validation of JSON arguments before any call, and which
 * page origins may call at all. It also covers escaping of strings placed into generated script,
 * the queue that holds script until a sink exists, and the window's draggable strip. A refused
 * call must run nothing and write no log line.
 */
#include "log/logger.h"
#include "shell/chrome_exec.h"
#include "shell/drag_zone.h"
#include "shell/page_interface.h"
#include "test_support.h"
#include "watch/current_device.h"

#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Parses JSON text into an array; text that is not an array gives an empty one.
QJsonArray args_of(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}

TEST(PageInterface, ExactlyTheDeclaredFunctions)
{
    QStringList names;
    for (const PageFunction &f : page_functions())
        names << f.name;
    // The names are joined in order, so the order of the list is checked as well as its contents.
    EXPECT_EQ(names.join(','),
              "set_current_device_no,get_current_device_no,woa_return,woa_logout,deactive,set_settings,"
              "reload_settings,get_prop,http_get,download_firmware,flash_firmware_manual,"
              "flash_downloaded_firmware,format_bytes,format_MBs,get_province_name_by_city_code,"
              "get_province_code_by_city_code,get_city_name_by_city_code,get_cities_of_province,"
              "get_air_city_code_by_station_code,get_air_city_name_by_station_code,"
              "get_station_name_by_station_code,get_stations_list_for_city,select_file,min,max,close");
    // The injection script carries each function as an entry that starts with its name, then its
    // signature string and a flag.
    const QString script = app_injection_script("tarnapp");
    for (const QString &name : names)
        EXPECT_TRUE(script.contains("[\"" + name + "\",")) << name.toStdString();
    EXPECT_TRUE(script.contains(R"(["download_firmware","sisis",true])"));
    EXPECT_TRUE(script.contains(R"(["set_current_device_no","s",false])"));
    EXPECT_TRUE(script.contains(R"(["set_settings","sssssssss",true])"));
}

TEST(PageInterface, ArgumentChecks)
{
    // Per these cases, i takes only whole JSON numbers within the 32-bit signed range. s takes any
    // string, including an empty one or one with a NUL. The argument count must equal the
    // signature length, and min, with an empty signature, refuses any argument.
    const struct { const char *function; const char *args; bool ok; } cases[] = {
        {"format_bytes", "[1024]", true},
        {"format_bytes", "[-2147483648]", true},
        {"format_bytes", "[2147483647]", true},
        {"format_bytes", "[\"1024\"]", false},
        {"format_bytes", "[2147483648]", false},
        {"format_bytes", "[-2147483649]", false},
        {"format_bytes", "[1.5]", false},
        {"format_bytes", "[null]", false},
        {"format_bytes", "[true]", false},
        {"format_bytes", "[{}]", false},
        {"format_bytes", "[[]]", false},
        {"format_bytes", "[]", false},
        {"format_bytes", "[1, 2]", false},
        {"get_prop", "[\"nick\"]", true},
        {"get_prop", "[\"\"]", true},
        {"get_prop", "[\"a\\u0000b\"]", true},
        {"get_prop", "[]", false},
        {"get_prop", "[\"a\", \"b\"]", false},
        {"get_prop", "[1]", false},
        {"get_prop", "[null]", false},
        {"min", "[]", true},
        {"min", "[1]", false},
        {"download_firmware", "[\"u\", 3, \"sn\", 100, \"ab\"]", true},
        {"download_firmware", "[\"u\", \"3\", \"sn\", 100, \"ab\"]", false},
        {"download_firmware", "[\"u\", 3, \"sn\", 100.25, \"ab\"]", false},
    };
    for (const auto &c : cases) {
        const PageFunction *f = nullptr;
        // The last entry with a matching name is used. ASSERT_NE stops the test if the name is not
        // declared at all.
        for (const PageFunction &candidate : page_functions())
            if (candidate.name == c.function)
                f = &candidate;
        ASSERT_NE(f, nullptr) << c.function;
        EXPECT_EQ(page_args_valid(*f, args_of(c.args)), c.ok) << c.function << c.args;
    }
}

TEST(PageInterface, RefusedCallsRunNothingAndLogNothing)
{
    TempDataHome home;
    set_current_device_no("before");
    // A number in a string slot, a missing argument and an unknown name all give nullopt rather
    // than an empty string.
    EXPECT_EQ(call_page_function("set_current_device_no", args_of("[5]")), std::nullopt);
    EXPECT_EQ(call_page_function("set_current_device_no", args_of("[]")), std::nullopt);
    EXPECT_EQ(call_page_function("no_such_function", args_of("[]")), std::nullopt);
    EXPECT_EQ(get_current_device_no(), "before");
    EXPECT_TRUE(home.log_bytes().isEmpty());

    // An accepted call that returns nothing gives an empty QString, which differs from nullopt. It
    // logs one Info line with the value unescaped.
    EXPECT_EQ(call_page_function("set_current_device_no", args_of("[\"se \\\"rial\"]")), QString());
    EXPECT_EQ(call_page_function("get_current_device_no", args_of("[]")), QString("se \"rial"));
    ASSERT_EQ(home.log_lines().size(), 1);
    EXPECT_TRUE(home.log_lines()[0].endsWith("[Info] set_current_device_no:se \"rial"));
    // The current device number is process-wide, so it is cleared for later tests.
    set_current_device_no(QString());
}

TEST(PageInterface, OnlyOurOwnDocumentsMayCall)
{
    const struct { const char *origin; bool allowed; } cases[] = {
        {"file://", true},
        {"null", true},
        {"", false},
        {"file://otherhost", false},
        {"http://127.0.0.1:8080", false},
        {"https://example.com", false},
        {"tarnapp://", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bridge_initiator_allowed(c.origin), c.allowed) << c.origin;
}

TEST(ScriptText, EscapesEverythingThatCouldEndTheString)
{
    const struct { QString in; QString out; } cases[] = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"cr\rlf\n", "cr\\rlf\\n"},
        {QString::fromUtf8("ls\u2028ps\u2029"), "ls\\u2028ps\\u2029"},
        {"</script>", "<\\/script>"},
        {"a/b", "a/b"},
        {QString("nul") + QChar(0) + "tab\t", "nul\\u0000tab\\u0009"},
        {QString::fromUtf8("中文"), QString::fromUtf8("中文")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(js_string(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(script_call("on_watch_unplugged"), "on_watch_unplugged();");
    // script_call quotes and escapes each argument, joins them with a comma and no space, and ends
    // with a semicolon. With no arguments the parentheses stay empty.
    EXPECT_EQ(script_call("on_flash_status_changed", {"2", ""}), "on_flash_status_changed(\"2\",\"\");");
    EXPECT_EQ(script_call("on_watch_plugged", {"x\"y"}), "on_watch_plugged(\"x\\\"y\");");
}

TEST(ChromeExecQueue, HeldUntilASinkExistsThenInOrder)
{
    TempDataHome home;
    MinLogLevel.store(0);
    QStringList seen;
    // With no sink set, these scripts are held rather than dropped.
    ChromeExec("first();");
    ChromeExec("second();");
    EXPECT_TRUE(seen.isEmpty());
    set_chrome_sink([&](const QString &s) { seen << s; });
    ChromeExec("third();");
    // The sink is removed before seen goes out of scope, so no later ChromeExec reaches the
    // finished lambda.
    set_chrome_sink(nullptr);
    MinLogLevel.store(1);
    EXPECT_EQ(seen, (QStringList{"first();", "second();", "third();"}));
    const QStringList lines = home.log_lines();
    // Each script is logged once at Debug when it is queued or sent, which MinLogLevel 0 lets
    // through.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("[Debug] ChromeExec:first();"));
}

TEST(ChromeExecQueue, WoaLogoutAnswersEmptyAndQueuesItsCallback)
{
    QStringList seen;
    set_chrome_sink([&](const QString &s) { seen << s; });
    // Called with an empty argument array, the function answers an empty string and sends its
    // callback through the sink.
    EXPECT_EQ(call_page_function("woa_logout", {}), QString());
    set_chrome_sink(nullptr);
    EXPECT_EQ(seen, QStringList{"after_woa_logout();"});
}

TEST(DragZone, TopStripOutsideTheButtons)
{
    // Per these cases, the strip is y below 70 with x up to 80 or from 473 to 699. An x from 81 to
    // 472, or of 700 and up, does not drag.
    const struct { int x, y; bool drags; } cases[] = {
        {80, 69, true}, {0, 0, true}, {473, 0, true}, {699, 69, true}, {600, 30, true},
        {80, 70, false}, {81, 10, false}, {472, 10, false}, {700, 10, false}, {801, 0, false}, {10, 300, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(in_drag_zone(c.x, c.y), c.drags) << c.x << "," << c.y;
}

} // namespace
