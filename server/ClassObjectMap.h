#pragma once

// The classes this DLL serves: the context-menu handler of the classic menu
// and the packaged command of the Windows 11 menu.

#include "com/ComModule.h"

// Writes (TRUE) or removes (FALSE) the handler class's registry entries: the
// class script. Part of the registration code.
HRESULT WINAPI UpdateLumoDesktopIntegrationRegistry(BOOL bRegister);

// The class object map, [first, last).
rvcom::_ATL_OBJMAP_ENTRY* ClassObjectMapFirst() noexcept;
rvcom::_ATL_OBJMAP_ENTRY* ClassObjectMapLast() noexcept;
