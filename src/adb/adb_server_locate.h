#pragma once
#include <QString>

// The executable of the running adb server (the owner of port 5037), or empty.
QString locate_adb_server();
