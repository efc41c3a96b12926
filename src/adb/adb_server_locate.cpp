/*
 * Finds the adb server's executable as the owner of TCP port 5037.
 */
#include "adb/adb_server_locate.h"

#include "adb/daemon_locate.h"

QString locate_adb_server()
{
    return get_port_owner_path(5037);
}
