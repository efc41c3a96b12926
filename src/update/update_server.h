#pragma once
#include <QString>

extern const char default_update_server_base[];

// The update server's base address (scheme and host, no trailing "/"):
// `update_server_base` in the data folder's tarnpc.ini, or the default.
QString update_server_base();
