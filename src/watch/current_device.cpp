/*
 * Keeps the current watch's serial behind one mutex, so every get and set happens under that lock.
 */
#include "watch/current_device.h"

#include <QMutex>

namespace {
QMutex device_lock;
QString current_device_no;
} // namespace

QString get_current_device_no()
{
    QMutexLocker lock(&device_lock);
    return current_device_no;
}

void set_current_device_no(const QString &device_no)
{
    QMutexLocker lock(&device_lock);
    current_device_no = device_no;
}
