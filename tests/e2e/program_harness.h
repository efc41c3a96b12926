#pragma once
// Starts the real program as a user would, in a private program folder
// (our page, a scripted fake adb) with private XDG folders, and drives its
// page through the debugging port.

#include "cdp_client.h"

#include <QProcess>
#include <QTemporaryDir>

class ProgramHarness {
public:
    ProgramHarness();
    ~ProgramHarness();

    QString program_folder() const { return program_.path(); }
    QString data_folder() const { return data_home_.path() + "/TarnWatch"; }
    QString log_text() const;

    // Replaces the fake adb's behaviour after " version" (a shell snippet).
    void set_adb_script(const QByteArray &body);
    // Puts Debian's adb in the program folder instead of the fake one.
    void use_real_adb();
    // Puts aria2 in the program folder as the download engine.
    void use_real_aria2();
    // Writes a file into the data folder before the program starts.
    void write_data_file(const QString &name, const QByteArray &bytes);

    // A user's mouse click on the centre of the element, through the browser.
    bool click(const QString &selector);
    // Replaces the field's text by typing `text` into it.
    bool type(const QString &selector, const QString &text);
    // Saves what the page shows as a PNG.
    bool screenshot(const QString &path);

    // Starts the program with "-debug" and connects to its page once the
    // page has loaded and `app` exists. False (with a reason) otherwise.
    bool start(QString *why);
    QJsonValue eval(const QString &expression, QString *error = nullptr) { return cdp_.evaluate(expression, error); }
    QProcess &process() { return process_; }

private:
    QTemporaryDir program_, data_home_, runtime_;
    QProcess process_;
    CdpClient cdp_;
    bool real_adb_ = false;
};
