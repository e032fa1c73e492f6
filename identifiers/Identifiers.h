#pragma once

// The fixed identifiers of the server, its handler class and its type
// library, as C++ constants. They sit below every folder that uses them (the
// link, the handler, the server, the tools and the tests). The values come
// from cmake/Identifiers.cmake through the generated IdentifierValues.h, as
// do the interface definition and the registry scripts, so nothing here can
// drift from what registration writes.

#include "identifiers/IdentifierValues.h"

#include <windows.h>

inline constexpr CLSID CLSID_LumoDesktopIntegration = RIVUDEZER_CLSID_INITIALIZER;
inline constexpr const wchar_t* LumoDesktopIntegrationClsidText = RIVUDEZER_CLSID_TEXT;
inline constexpr const wchar_t* LumoDesktopIntegrationProgId = RIVUDEZER_PROGID_TEXT;
inline constexpr const wchar_t* LumoDesktopIntegrationDescription =
    RIVUDEZER_CLASS_DESCRIPTION_TEXT;

// The packaged command of the Windows 11 menu, which the package's manifest
// declares and its COM surrogate creates.
inline constexpr CLSID CLSID_LumoExplorerCommand = RIVUDEZER_COMMAND_CLSID_INITIALIZER;
inline constexpr const wchar_t* LumoExplorerCommandClsidText = RIVUDEZER_COMMAND_CLSID_TEXT;

inline constexpr const wchar_t* RiVudezerAppIdText = RIVUDEZER_APPID_TEXT;

inline constexpr GUID LIBID_RiVudezerLib = RIVUDEZER_LIBID_INITIALIZER;
inline constexpr const wchar_t* RiVudezerLibIdText = RIVUDEZER_LIBID_TEXT;
inline constexpr const wchar_t* RiVudezerLibraryDescription = RIVUDEZER_LIBRARY_DESCRIPTION_TEXT;

// Also the proxy/stub's class identifier.
inline constexpr IID IID_Iasdf_Value = RIVUDEZER_IID_INITIALIZER;
inline constexpr const wchar_t* IasdfIidText = RIVUDEZER_IID_TEXT;

// The type library's coclass asdf, which the module does not serve.
inline constexpr CLSID CLSID_asdf_Value = RIVUDEZER_ASDF_CLSID_INITIALIZER;
