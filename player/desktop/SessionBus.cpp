/*
 * Decides from the environment and one stat call, without connecting. A non-empty bus address is
 * enough; otherwise the runtime directory must be absolute and contain a socket named bus.
 */
#include "SessionBus.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace qrv {

bool SessionBusConfigured()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return false;
    struct stat info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace qrv
