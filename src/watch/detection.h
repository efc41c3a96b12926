#pragma once
// Noticing watches plugged in and out: the device listing is polled, new
// devices are asked for their brand, the first TarnWatch becomes the
// current device and is asked for its protocol version, and the page hears
// of every change.

#include <QString>
#include <QStringList>

// The periodic check; does nothing expensive unless the listing changed.
void adb_hot_check();

// The probing pass over every line of a device listing.
void device_changed(const QStringList &lines);

// The serial of a device line, or empty for the header and empty lines.
QString parse_device_no(const QString &line);

// True when the device reports this system's brand.
bool probe_brand(const QString &serial);

// Starts the update service (and with it the command service) on the watch.
void start_update_service(const QString &serial);

// Forgets every device and the retry count, as at start; for tests.
void reset_detection_state();

extern const char several_watches_message[];
