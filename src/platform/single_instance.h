#pragma once
#include <QString>

// Takes the per-user single-instance lock and holds it until the process
// ends. Returns false when another copy holds it already. Throws IoError when
// the lock file cannot be opened at all.
bool acquire_single_instance();

// Where the lock lives: $XDG_RUNTIME_DIR (per log-on) or, without it, the
// data folder.
QString single_instance_lock_path();
