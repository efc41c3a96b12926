#pragma once
// Running console programs and reading what they print.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A child's arguments: the list that reaches the child (each element one
// argument, whatever it holds) and the text form used in log lines, which
// begins with a blank.
struct CmdArgs {
    QStringList argv;
    QString text;
};

// Builds both forms; a word that is empty or holds a blank is shown in double
// quotes in the text form.
CmdArgs cmd_args(const QStringList &argv);

// The text without blanks and control characters at either end.
QString trim_blanks_and_controls(const QString &text);

// Splits a child's output at CR, LF or CR LF. A final line break yields no
// trailing empty line; empty output yields no lines at all.
QStringList split_output_lines(const QByteArray &output);

// Runs a program in the program folder, waits for it and returns its standard
// output and error, merged, as lines. Output is drained while the child runs,
// whatever its size. A program that cannot be started gives no lines.
// `extra_env` adds variables for this one child only.
QStringList run_cmd(const QString &program, const CmdArgs &args,
                    const QProcessEnvironment &extra_env = QProcessEnvironment());

// Starts a background program in the program folder and returns at once. Its
// output is discarded; it is left running when we end.
void cmd_daemon(const QString &program, const CmdArgs &args);
