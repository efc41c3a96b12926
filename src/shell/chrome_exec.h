#pragma once
// Native to page: script calls queued for the page's main frame.

#include <QString>
#include <QStringList>

#include <functional>

// The text of `value` made safe to stand between double quotes in a script:
// no value can end the string, the script element or the line.
QString js_string(const QString &value);

// `name("a","b");` with every argument escaped; `name();` without arguments.
QString script_call(const QString &name, const QStringList &args = {});

// Queues one script for the page. Callable from any thread; scripts reach
// the page in the order they were sent, once the page has loaded.
void ChromeExec(const QString &script);

// Where scripts go. The window installs the browser; tests a recorder.
// Scripts sent while no sink is installed wait for one, in order.
using ChromeSink = std::function<void(const QString &script)>;
void set_chrome_sink(ChromeSink sink);
