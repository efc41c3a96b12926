#pragma once
// Copying a file to the watch with `adb push` while reporting the
// percentage pushed to the page, read from adb's transport trace.

#include <QString>

// Non-overlapping, case-sensitive occurrences of `token` in `text`.
int count_occurrences(const QString &token, const QString &text);

// The percentage the page is shown: sent / total * 100, truncated, not
// capped at 100; 0 for a total of 0.
qint64 push_percent(qint64 sent, qint64 total);

// Pushes `local_file` to `remote_path` on the device `serial`. Window events
// keep flowing meanwhile (the device check sees `adb_pushing` and stands
// aside). True when adb ended with success and reported no error.
bool adb_push(const QString &serial, const QString &local_file, const QString &remote_path, qint64 total);
