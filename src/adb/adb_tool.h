#pragma once
// Choosing the adb program and running adb requests.

#include "adb/cmd_tool.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Picks the adb the whole run uses, once: the running server's own program,
// or else the adb in the program folder, and checks that it answers
// " version" like an adb. When it does not, the fatal handler runs (by
// default it reports "Cannot start adb, exit." and ends the program).
void select_adb();

// True once select_adb has succeeded; adb_path() is then the adb in use.
bool adb_selected();
QString adb_path();

// Runs adb with the given arguments (one element per argument) and returns
// its output lines. Nothing runs when no usable adb could be selected.
QStringList run_adb(const QStringList &argv,
                    const QProcessEnvironment &extra_env = QProcessEnvironment());

// True while a file is pushed to the watch; the device check stands aside.
extern std::atomic<bool> adb_pushing;

// Sets (or, with a null value, removes) a variable of our own environment,
// inherited by every child started later. 0, or the system's error number.
int set_env(const QString &name, const QString &value = QString());

// What to do when no usable adb exists. The window installs a message box;
// tests install a recorder. The handler may end the process.
using AdbFatalHandler = std::function<void(const QString &message)>;
void set_adb_fatal_handler(AdbFatalHandler handler);

// Forgets the selection so that a test can select again.
void reset_adb_selection();
