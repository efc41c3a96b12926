#pragma once
// The request/reply channel to the command service on the watch: port 5038
// here, forwarded by adb to port 5928 on the watch, one tagged request and
// one reply per connection.

#include <QString>

// `adb forward tcp:5038 tcp:5928` for the serial; re-issued before every
// exchange so a restarted adb server or a replugged watch still works.
void watch_forward(const QString &serial);

// One whole exchange under the channel's lock: forward, connect (10 s),
// send the request, read until the service closes. The reply, or "FAIL"
// when the exchange failed (also when the service stays silent for the
// read time-out).
QString watch_exchange(const QString &serial, const QString &request);

// The reply without its first 7 and last 8 characters.
QString strip_reply_tags(const QString &reply);

// "SUPPORTED" when the watch speaks protocol 1, "UNSUPPORTED", or "FAIL".
QString watch_protocol_check(const QString &serial);
QString watch_activate(const QString &serial, const QString &argument);
QString watch_deactivate(const QString &serial);
QString watch_flash(const QString &serial);

// How long a reply may keep us waiting without a byte arriving; tests
// shorten it.
void set_watch_read_timeout_ms(int ms);
