#include "server/ClassObjectMap.h"

#include "command/LumoExplorerCommand.h"
#include "handler/LumoDesktopIntegration.h"

#include <iterator>

namespace
{
// Constant-initialised, so it is complete before any module record is built.
rvcom::_ATL_OBJMAP_ENTRY classObjectMap[] = {
    RVCOM_OBJECT_ENTRY_REGISTRY(CLSID_LumoDesktopIntegration, CLumoDesktopIntegration,
                                &UpdateLumoDesktopIntegrationRegistry),
    // Registered by the package that declares it, not by the DLL.
    RVCOM_OBJECT_ENTRY_REGISTRY(CLSID_LumoExplorerCommand, CLumoExplorerCommand, nullptr),
};
} // namespace

rvcom::_ATL_OBJMAP_ENTRY* ClassObjectMapFirst() noexcept
{
    return std::begin(classObjectMap);
}

rvcom::_ATL_OBJMAP_ENTRY* ClassObjectMapLast() noexcept
{
    return std::end(classObjectMap);
}
