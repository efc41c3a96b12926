#pragma once
// The serial of the watch the system works with; empty for none. Guarded:
// the device check and page calls run on different threads.

#include <QString>

QString get_current_device_no();
void set_current_device_no(const QString &device_no);
