#pragma once

// Registration of the type library embedded in the module (resource
// "TYPELIB" 1), machine-wide or for the current user.

#include <windows.h>

// Loads the library from the module's path (or, failing that, from the path
// with the extension ".tlb") and registers it with RegisterTypeLib, or with
// RegisterTypeLibForUser when perUser is set and the system offers it.
HRESULT RegisterModuleTypeLibrary(HMODULE module, bool perUser) noexcept;

// Loads the library as above and unregisters the identifier, version, locale
// and system kind it declares, with UnRegisterTypeLibForUser when perUser is
// set and the system offers it, UnRegisterTypeLib otherwise.
HRESULT UnregisterModuleTypeLibrary(HMODULE module, bool perUser) noexcept;
