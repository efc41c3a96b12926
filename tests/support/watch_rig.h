#pragma once
// A fake adb in a private program folder, a private log, a recorder in place
// of the page, and a clean watch state: the rig of the watch-link tests.

#include "adb/adb_server_locate.h"
#include "adb/adb_tool.h"
#include "log/logger.h"
#include "platform/paths.h"
#include "shell/chrome_exec.h"
#include "test_support.h"
#include "watch/current_device.h"
#include "watch/detection.h"
#include "watch/settings.h"

#include <gtest/gtest.h>

#include <mutex>

// The fake adb lists the devices written to `devices` and reports brand
// TARN for each serial written as a line of `watches`, "Other" for the rest.
// `first` runs before that, to script other requests.
inline QByteArray fake_watch_adb_with(const QByteArray &first)
{
    return fake_adb_answering_version(first + R"SH(
dir=$(dirname "$0")
case "$1" in
  devices) [ -f "$dir/devices" ] && cat "$dir/devices"; exit 0 ;;
  -s)
    serial=$2
    if [ "$3 $4" = "shell getprop" ]; then
      if grep -qxF -- "$serial" "$dir/watches" 2>/dev/null; then brand=TARN; else brand=Other; fi
      printf '[ro.build.version.sdk]: [28]\n[ro.product.brand]: [%s]\n[ro.product.model]: [W]\n' "$brand"
    fi
    exit 0 ;;
esac
)SH");
}
inline const QByteArray fake_watch_adb = fake_watch_adb_with(QByteArray());

class WatchRigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!locate_adb_server().isEmpty())
            GTEST_SKIP() << "an adb server is running on this machine";
        folder.write_adb(fake_watch_adb);
        set_program_folder(folder.path());
        reset_adb_selection();
        set_adb_fatal_handler([](const QString &) {});
        MinLogLevel.store(0);
        reset_detection_state();
        set_current_device_no(QString());
        clear_settings_store();
        set_chrome_sink([this](const QString &s) {
            std::lock_guard<std::mutex> lock(scripts_lock);
            scripts << s;
        });
    }
    void TearDown() override
    {
        set_chrome_sink(nullptr);
        set_program_folder(QString());
        reset_adb_selection();
        set_adb_fatal_handler(nullptr);
        MinLogLevel.store(1);
        set_current_device_no(QString());
        clear_settings_store();
        reset_detection_state();
    }
    void list_devices(const QByteArray &listing) { write_file(folder.path() + "/devices", listing); }
    void set_watches(const QByteArray &serials) { write_file(folder.path() + "/watches", serials); }
    QStringList take_scripts()
    {
        std::lock_guard<std::mutex> lock(scripts_lock);
        return std::exchange(scripts, {});
    }
    QStringList log_bodies() const { return home.log_bodies(); }
    QList<QStringList> adb_calls_without_version() const
    {
        QList<QStringList> calls = folder.calls();
        calls.removeAll(QStringList{"version"});
        return calls;
    }

    TempDataHome home;
    FakeProgramFolder folder;
    std::mutex scripts_lock;
    QStringList scripts;
};
