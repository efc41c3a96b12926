// The real program under X, driven through its debugging port.
#include "program_harness.h"
#include "shell/chrome_exec.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Each test gets its own harness, started in SetUp, so every test runs against a freshly launched
// program; a failed start stops the test and prints the harness's reason.
class BridgeE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        ASSERT_TRUE(program.start(&why)) << why.toStdString();
    }
    // Any evaluation error is reported as a non-fatal failure, but the value is still returned so
    // the rest of the test keeps running.
    QJsonValue eval(const QString &expression)
    {
        QString error;
        const QJsonValue v = program.eval(expression, &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        return v;
    }
    ProgramHarness program;
};

// The cases pin the bridge's argument rules: wrong arity is refused (min with one argument,
// get_prop with none or two), and a number must be a whole value in the signed 32-bit range, so
// -(2 ** 31) = -2147483648 passes while 2 ** 31 and -(2 ** 31) - 1 are refused, as are 1.5, NaN,
// null, undefined, a numeric string and objects, even one whose toString gives a string.
TEST_F(BridgeE2E, ValueMappingOnRealCalls)
{
    // Each expression gives "undefined" for a refused call, else the type
    // of the result.
    const struct { const char *call; const char *expected; } cases[] = {
        {"app.min(1)", "undefined"},
        {"app.format_bytes('1024')", "undefined"},
        {"app.format_bytes(1024)", "string"},
        {"app.format_bytes(2 ** 31)", "undefined"},
        {"app.format_bytes(-(2 ** 31) - 1)", "undefined"},
        {"app.format_bytes(-(2 ** 31))", "string"},
        {"app.format_bytes(1.5)", "undefined"},
        {"app.format_bytes(NaN)", "undefined"},
        {"app.format_bytes(null)", "undefined"},
        {"app.format_bytes(undefined)", "undefined"},
        {"app.format_bytes({})", "undefined"},
        {"app.get_prop()", "undefined"},
        {"app.get_prop('a', 'b')", "undefined"},
        {"app.get_prop({toString() { return 'x'; }})", "undefined"},
        {"app.get_prop('x'.repeat(100000))", "string"},
        {"app.get_prop('a\\u0000b')", "string"},
        {"app.get_current_device_no()", "string"},
        {"app.reload_settings()", "undefined"},
    };
    // The call is wrapped in parentheses so typeof applies to the whole expression and not just
    // its first token.
    for (const auto &c : cases)
        EXPECT_EQ(eval(QStringLiteral("typeof (%1)").arg(c.call)).toString(), c.expected) << c.call;
}

TEST_F(BridgeE2E, StringsCrossBothWaysUnchanged)
{
    // The string mixes both quote kinds, a backslash, CR LF, U+2028, a closing script tag, CJK
    // text and a tab: each is something a careless JavaScript string literal would break on.
    const QString weird = QString::fromUtf8("q\"uo'te \\ back\r\nline \u2028 </script> 中文 \t end");
    // js_string escapes the text for a double-quoted literal; the surrounding quotes make it a
    // complete literal to paste into a script.
    const QString literal = "\"" + js_string(weird) + "\"";
    // Page to native and back.
    EXPECT_EQ(eval("app.set_current_device_no(" + literal + "); app.get_current_device_no()").toString(), weird);
    // Native to page: the escaped script text, run by the page's engine.
    eval("window.got = null; window.on_watch_plugged = function (s) { window.got = s; }; 0");
    // script_call builds the same script text native code sends to the page; the trailing " 0"
    // makes the evaluation end on a plain value instead of whatever the callback returns.
    eval(script_call("on_watch_plugged", {weird}) + " 0");
    EXPECT_EQ(eval("window.got").toString(), weird);
}

TEST_F(BridgeE2E, HelpersReachThePage)
{
    // 1536 bytes is one and a half KB, and 2000 MB is shown rounded to "2 GB".
    EXPECT_EQ(eval("app.format_bytes(1536)").toString(), "1.5 KB");
    EXPECT_EQ(eval("app.format_MBs(2000)").toString(), "2 GB");
    // http_get must not read local files: the reply may not contain the "root:" entry every passwd
    // file starts with.
    EXPECT_FALSE(eval("app.http_get('file:///etc/passwd')").toString().contains("root:"));
}

TEST_F(BridgeE2E, RegionTablesReachThePage)
{
    EXPECT_EQ(eval("app.get_city_name_by_city_code('54511')").toString(), QString::fromUtf8("北京"));
    EXPECT_EQ(eval("app.get_stations_list_for_city('0')").toString(), QString::fromUtf8("<option value=\"0\">无</option>"));
    // The province's option list is parsed by the browser itself, so the count checks well-formed
    // markup and not just the text.
    EXPECT_EQ(eval("const s = document.createElement('select'); s.innerHTML = app.get_cities_of_province('ASC');"
                   "s.options.length").toInt(), 160);
}

TEST_F(BridgeE2E, AppIsFrozenAndEverywhere)
{
    // Exactly 26 members on app; a frozen object plus a failed reassignment of window.app leaves
    // the same functions reachable.
    EXPECT_EQ(eval("Object.keys(app).length").toInt(), 26);
    EXPECT_TRUE(eval("Object.isFrozen(app)").toBool());
    EXPECT_EQ(eval("try { window.app = {}; } catch (e) {} typeof app.min").toString(), "function");
    // The first frame is checked after about:blank has loaded, the second right after insertion
    // with no load event, so app must exist in a new frame from its start.
    EXPECT_EQ(eval("new Promise(done => { const f = document.createElement('iframe');"
                   "  f.onload = () => done(typeof f.contentWindow.app.get_current_device_no());"
                   "  f.src = 'about:blank'; document.body.appendChild(f); })").toString(), "string");
    EXPECT_EQ(eval("new Promise(done => { const f = document.createElement('iframe');"
                   "  document.body.appendChild(f);"
                   "  setTimeout(() => done(typeof f.contentWindow.app.get_current_device_no())); })").toString(),
              "string");
}

TEST_F(BridgeE2E, CallbackRunsAfterTheCallReturnsAndPageErrorsStayInThePage)
{
    // The returned value is recorded before the callback runs, which shows the callback is posted
    // to run later rather than called inside woa_logout; 300 ms gives it time to arrive.
    EXPECT_EQ(eval("window.order = []; window.after_woa_logout = function () { order.push('callback'); };"
                   "const r = app.woa_logout(); order.push('returned:' + JSON.stringify(r));"
                   "new Promise(done => setTimeout(() => done(order.join(',')), 300))").toString(),
              "returned:\"\",callback");
    // A callback that throws must only fail inside the page.
    eval("window.after_woa_logout = function () { throw new Error('page fault'); }; app.woa_logout(); 0");
    // Gives the posted callback time to run and throw before the bridge and the process are
    // checked.
    QThread::msleep(200);
    EXPECT_EQ(eval("typeof app.get_current_device_no()").toString(), "string");
    EXPECT_EQ(program.process().state(), QProcess::Running);
}

TEST_F(BridgeE2E, MaxTwiceRestores)
{
    const int normal = eval("window.outerWidth").toInt();
    eval("app.max(); 0");
    QElapsedTimer t;
    t.start();
    // The window manager resizes asynchronously, so the width is polled every 50 ms for up to five
    // seconds.
    while (eval("window.outerWidth").toInt() == normal && t.elapsed() < 5000)
        QThread::msleep(50);
    EXPECT_GT(eval("window.outerWidth").toInt(), normal);
    eval("app.max(); 0");
    t.restart();
    // The second max must bring back exactly the original width.
    while (eval("window.outerWidth").toInt() != normal && t.elapsed() < 5000)
        QThread::msleep(50);
    EXPECT_EQ(eval("window.outerWidth").toInt(), normal);
}

TEST_F(BridgeE2E, TheWindowStaysOnOurPage)
{
    // Tries to navigate the window to another origin; after a second it must be back on the
    // program's own page with the bridge still present.
    eval("location.href = 'http://127.0.0.1:9/elsewhere'; 0");
    QThread::msleep(1000);
    EXPECT_TRUE(eval("location.href").toString().endsWith("/ui/index.html"));
    EXPECT_EQ(eval("typeof app.get_current_device_no()").toString(), "string");
}

// Moves the real mouse on the X server.
void xdotool(const QStringList &args)
{
    // QProcess::execute waits for xdotool to exit, so the press, every move and the release reach
    // the X server in order.
    QProcess::execute("xdotool", args);
}

TEST_F(BridgeE2E, TopStripDragsTheWindowButNotOverTheButtons)
{
    // A capture-phase listener counts every mousedown the page receives, before any page handler
    // can stop it.
    eval("window.presses = 0; document.addEventListener('mousedown', () => presses++, true); 0");
    const int x0 = eval("window.screenX").toInt(), y0 = eval("window.screenY").toInt();
    // Each drag presses at (cx, cy) inside the window, moves in ten steps of (10, 5) for a total
    // of (100, 50), releases, and waits 300 ms for the window manager.
    const auto drag = [&](int cx, int cy) {
        const int sx = eval("window.screenX").toInt(), sy = eval("window.screenY").toInt();
        xdotool({"mousemove", QString::number(sx + cx), QString::number(sy + cy)});
        xdotool({"mousedown", "1"});
        for (int step = 1; step <= 10; ++step)
            xdotool({"mousemove", QString::number(sx + cx + 10 * step), QString::number(sy + cy + 5 * step)});
        xdotool({"mouseup", "1"});
        QThread::msleep(300);
    };
    drag(40, 30); // left of the buttons
    // The window manager takes the move over from the pointer's position;
    // it may trail the pointer's last step.
    EXPECT_NEAR(eval("window.screenX").toInt(), x0 + 100, 12);
    EXPECT_NEAR(eval("window.screenY").toInt(), y0 + 50, 12);
    // A press that moves the window must be taken by the program and never reach the page.
    EXPECT_EQ(eval("presses").toInt(), 0) << "the page saw a press that moved the window";

    const int x1 = eval("window.screenX").toInt();
    // At x = 300 the press is the page's: the window stays put and the listener counts exactly one
    // press.
    drag(300, 30); // the strip between the zones belongs to the page
    EXPECT_EQ(eval("window.screenX").toInt(), x1);
    EXPECT_EQ(eval("presses").toInt(), 1);
}

TEST_F(BridgeE2E, CloseReturnsBeforeTheWindowCloses)
{
    // The script's last value must come back to the caller, so close has to return before shutdown
    // begins; the program then has 20 s to exit normally with code 0.
    EXPECT_EQ(eval("app.close(); 'returned'").toString(), "returned");
    ASSERT_TRUE(program.process().waitForFinished(20000));
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}

} // namespace
