#pragma once

// The DLL's one module object: its lock count, type library identifier and
// AppID. Registration code reaches the module through the names below.

#include "identifiers/Identifiers.h"
#include "com/ComModule.h"

class CRiVudezerModule : public rvcom::CAtlDllModuleT<CRiVudezerModule>
{
  public:
    // Resource ids of the two registry scripts ("REGISTRY").
    static constexpr UINT AppIdScriptResourceId = 101;
    static constexpr UINT ClassScriptResourceId = 102;

    static const GUID& GetLibraryId() noexcept { return LIBID_RiVudezerLib; }
    // The AppID as the scripts' "APPID" replacement: braced, upper case.
    static const wchar_t* GetAppId() noexcept { return RiVudezerAppIdText; }
};

// The module records, built at load in this order: rvcom::_AtlComModule and
// rvcom::_AtlBaseModule (declared by com/ComModule.h), then this module.
// rvcom::_AtlBaseModule's GetModuleInstance() is this DLL's instance handle,
// for its path and its resources; rvcom::_AtlComModule's
// objectMapFirst/Last bound the class object map (server/ClassObjectMap.h).
extern CRiVudezerModule _AtlModule;
