/*
 * Polls the adb device listing and, only when the set of serials differs from the last pass, runs
 * a probing pass over every listed device. Each device is first recorded as a non-watch and then
 * asked for its brand. The first watch found while no device is current becomes current and is
 * asked for its protocol version. The page hears of the outcome, of unplugs and of exhausted
 * retries through script calls. The device vector, the running flag and the retry counter are
 * shared between passes without a lock, so these functions belong on one thread.
 */
#include "watch/detection.h"

#include "adb/adb_tool.h"
#include "log/logger.h"
#include "shell/chrome_exec.h"
#include "watch/channel.h"
#include "watch/current_device.h"
#include "watch/settings.h"

#include <utility>
#include <vector>

// Shown once for each watch after the first in a single pass, so three watches show it twice.
const char several_watches_message[] = "您插入了多块TarnWatch.本工具只支持操作一块TarnWatch，请移除。";

namespace {

// Devices seen by the last probing pass, in the order they were found, and
// whether each is a TarnWatch. Window thread only, like the rest below.
using DeviceMap = std::vector<std::pair<QString, bool>>;
// Entries are added or flipped by set_device and removed by protocol_check_failed. The whole
// vector is cleared before a probing pass that follows a removal.
DeviceMap adb_connected_devices;
// Makes adb_hot_check return at once while a pass is in progress; reset_detection_state also
// clears it.
bool hot_check_running = false;
// Counts consecutive failed protocol checks. Any answered check resets it to zero, and so does the
// pass that finally reports the watch unreachable.
int probe_retries = 0;

const char listing_header[] = "List of devices attached";

// Linear search that returns the first entry with the serial, or end() when none matches.
DeviceMap::iterator find_device(DeviceMap &map, const QString &serial)
{
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->first == serial)
            return it;
    return map.end();
}

// Insert-or-update: a serial seen again keeps its position and only its flag is replaced. This
// lets device_changed record false first and overwrite it with true.
void set_device(const QString &serial, bool is_watch)
{
    const auto it = find_device(adb_connected_devices, serial);
    if (it == adb_connected_devices.end())
        adb_connected_devices.emplace_back(serial, is_watch);
    else
        it->second = is_watch;
}

// Rejects blank lines and the header after trimming, so the empty line that ends adb's listing is
// skipped.
bool is_device_line(const QString &line)
{
    const QString t = trim_blanks_and_controls(line);
    return !t.isEmpty() && t != QLatin1String(listing_header);
}

// The watch did not answer: start its service and ask again at the next
// check, or after 20 retries tell the page it cannot be reached.
void protocol_check_failed(const QString &serial)
{
    Logger.debug("supported protocol check timeout. retry. times=" + QString::number(probe_retries));
    // The count is checked before it is raised. After 20 failures the counter holds 20, so the
    // 21st consecutive failure reports the watch as unreachable and resets the counter, and a
    // later plug-in starts a fresh series.
    if (probe_retries >= 20) {
        probe_retries = 0;
        Logger.debug(QStringLiteral("Watch socket unreachable."));
        ChromeExec(script_call(QStringLiteral("on_watch_socket_unreachable"), {serial}));
        return;
    }
    ++probe_retries;
    start_update_service(serial);
    // Forgetting the serial makes the next adb_hot_check see it as new and rerun device_changed,
    // which retries the check now that the service was started. Clearing the current device lets
    // that pass pick the watch again, and the empty current device keeps device_changed from also
    // sending an unplugged call.
    const auto it = find_device(adb_connected_devices, serial);
    if (it != adb_connected_devices.end())
        adb_connected_devices.erase(it);
    set_current_device_no(QString());
    ChromeExec(script_call(QStringLiteral("on_watch_probing"), {serial}));
}

} // namespace

// Takes the text before the first "device", e.g. "abc123\tdevice" gives "abc123". A line that
// starts with "device", or lacks it, comes back whole and untrimmed.
QString parse_device_no(const QString &line)
{
    if (line.isEmpty() || line == QLatin1String(listing_header))
        return QString();
    const qsizetype at = line.indexOf(QLatin1String("device"));
    return at > 0 ? trim_blanks_and_controls(line.left(at)) : line;
}

bool probe_brand(const QString &serial)
{
    Logger.info("testing " + serial);
    const QStringList lines = run_adb({QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("getprop")});
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("[ro.product.brand]:")))
            continue;
        // section(':', 1, 1) is the text between the first and second colon, e.g.
        // "[ro.product.brand]: [X]" gives " [X]". The suffix test ignores the leading blank.
        const QString brand = line.section(QLatin1Char(':'), 1, 1);
        Logger.info("brand is " + brand);
        if (brand.endsWith(QLatin1String("[TARN]")))
            return true;
    }
    return false;
}

void start_update_service(const QString &serial)
{
    const QStringList args = {QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("am"),
                              QStringLiteral("startservice"), QStringLiteral("-n"),
                              QStringLiteral("com.qorv.tn.updateclient/com.qorv.tn.updateclient.UpdateService")};
    // The adb output is not examined; whether the service came up only shows when a later protocol
    // check gets an answer.
    run_adb(args);
    Logger.debug(cmd_args(args).text);
}

void device_changed(const QStringList &lines)
{
    Logger.info(QStringLiteral("device changed! probing..."));
    // watches counts branded devices in this pass; current_seen records whether the current serial
    // was among them.
    int watches = 0;
    bool current_seen = false;
    for (const QString &line : lines) {
        Logger.debug("testing device " + line);
        if (!is_device_line(line))
            continue;
        const QString serial = parse_device_no(line);
        Logger.debug("device_no is " + serial);
        // Recorded as a non-watch before the brand probe, so a device that fails the probe is
        // still known and does not look new to the next hot check.
        set_device(serial, false);
        if (!probe_brand(serial))
            continue;
        if (++watches > 1)
            ChromeExec(QStringLiteral("showmessage(\"") + js_string(QString::fromUtf8(several_watches_message)) + "\")");
        Logger.debug(serial + " is a tarn watch");
        set_device(serial, true);
        if (serial == get_current_device_no())
            current_seen = true;
        // Once a current device exists, even one set earlier in this same loop, later watches are
        // only recorded.
        if (!get_current_device_no().isEmpty())
            continue; // one watch at a time: the others are recorded, not asked

        Logger.debug("setting current_device_no to  " + serial);
        set_current_device_no(serial);
        // Marks the watch as seen: the check above ran before this serial became current.
        current_seen = true;
        ChromeExec(script_call(QStringLiteral("on_watch_probing"), {serial}));
        // Blocks this thread for the whole watch exchange, including the connect and read
        // time-outs.
        const QString result = watch_protocol_check(serial);
        if (result == QLatin1String("UNSUPPORTED")) {
            probe_retries = 0;
            ChromeExec(script_call(QStringLiteral("on_unsupported_watch_plugged"), {serial}));
        } else if (result == QLatin1String("FAIL")) {
            // FAIL covers both a failed exchange and an empty reply.
            protocol_check_failed(serial);
        } else {
            probe_retries = 0;
            ChromeExec(script_call(QStringLiteral("on_watch_plugged"), {serial}));
        }
    }
    // A current serial that matched no watch line is cleared: the device was unplugged or no
    // longer reports the brand.
    if (!get_current_device_no().isEmpty() && !current_seen) {
        set_current_device_no(QString());
        ChromeExec(script_call(QStringLiteral("on_watch_unplugged")));
    }
}

void adb_hot_check()
{
    if (hot_check_running)
        return;
    // Returns while a push is under way, before the running flag is set, so the flag is not left
    // raised.
    if (adb_pushing.load()) {
        Logger.debug(QStringLiteral("adb_pushing, ignore adb_hot_check"));
        return;
    }
    hot_check_running = true;
    const QStringList lines = run_adb({QStringLiteral("devices")});
    debug_lines(lines);
    Logger.debug("adb_connected_devices.Count=" + QString::number(adb_connected_devices.size()));
    Logger.debug("current_device_no = " + get_current_device_no());
    Logger.debug("length(raw)" + QString::number(lines.size()));

    // Works on a copy: each listed serial found in it is erased, so whatever remains has vanished,
    // and a serial not found is new. For example, known {A, B} and a listing {B, C} leave {A}
    // remaining and mark C as new.
    DeviceMap remaining = adb_connected_devices;
    bool something_new = false;
    for (const QString &line : lines) {
        if (!is_device_line(line))
            continue;
        const QString serial = parse_device_no(line);
        const auto it = find_device(remaining, serial);
        if (it != remaining.end()) {
            remaining.erase(it);
        } else {
            Logger.debug("new device found." + serial);
            something_new = true;
        }
    }

    // A removal takes precedence over new devices. Settings are cleared only when the removed
    // watch was the current one, and the known list is rebuilt by a full probing pass.
    if (!remaining.empty()) {
        for (const auto &[serial, is_watch] : remaining) {
            Logger.debug("checking removed device:" + serial);
            if (!is_watch)
                continue;
            Logger.debug(QStringLiteral("the removed device is a tarnwatch."));
            if (serial == get_current_device_no()) {
                Logger.debug(QStringLiteral("the removed device is currently in screen. Clear all."));
                clear_settings_store();
                set_current_device_no(QString());
                ChromeExec(script_call(QStringLiteral("on_watch_unplugged")));
            }
        }
        // After clearing, device_changed records every listed device again. A current watch that
        // is still present stays current and is not checked again.
        adb_connected_devices.clear();
        device_changed(lines);
    } else if (something_new) {
        device_changed(lines);
    } else {
        Logger.debug(QStringLiteral("no change , skipping"));
    }
    hot_check_running = false;
}

void reset_detection_state()
{
    // The current device and the settings store are left as they are.
    adb_connected_devices.clear();
    hot_check_running = false;
    probe_retries = 0;
}
