// Built, never run: the COM layer and the handler class written against it
// compile in one translation unit with the platform's own class-library
// headers, so a developer who has that library can use both.

#include <windows.h>

#include <atlbase.h>
#include <atlcom.h>

#include "com/ComModule.h"
#include "handler/LumoDesktopIntegration.h"

namespace
{
// Both sets of names are in reach, each in its own scope.
[[maybe_unused]] constexpr size_t platformEntrySize = sizeof(::_ATL_INTMAP_ENTRY);
[[maybe_unused]] constexpr size_t layerEntrySize = sizeof(rvcom::_ATL_INTMAP_ENTRY);
using LayerObject = rvcom::CComObject<CLumoDesktopIntegration>;
} // namespace
