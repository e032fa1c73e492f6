#pragma once

// The module's registration: its two registry scripts, its type library, and
// where they go (machine-wide or for the current user).

#include <windows.h>

// From now on, for the rest of the process, scripts and the type library are
// registered for the current user (under HKEY_CURRENT_USER\Software\Classes)
// instead of machine-wide.
void EnablePerUserRegistration() noexcept;
bool PerUserRegistrationEnabled() noexcept;

// Runs step, one of the platform's registration functions that write through
// HKEY_CLASSES_ROOT (the proxy/stub's): machine-wide as it is, and per user
// with HKEY_CLASSES_ROOT mapped onto HKEY_CURRENT_USER\Software\Classes for
// the duration of the call. When the mapping cannot be made the step does not
// run and its failure is returned.
HRESULT RunInRegistrationClasses(HRESULT (*step)()) noexcept;

// One replacement passed with a script request, in addition to the module's
// common ones ("APPID", "Module", "Module_Raw").
struct ScriptReplacement
{
    const wchar_t* name;
    const wchar_t* value;
};

// Runs the module's "REGISTRY" script resourceId in register or unregister
// mode. A module path that does not fit in MAX_PATH characters gives
// E_MODULE_PATH_TOO_LONG before anything is written.
HRESULT UpdateRegistryFromResource(UINT resourceId, bool doRegister,
                                   const ScriptReplacement* extra = nullptr,
                                   size_t extraCount = 0) noexcept;

// Writes the AppID script, each served class's script and the type library,
// in that order, stopping at the first failure. The thread locale is the
// system default meanwhile and restored afterwards.
HRESULT RegisterServerModule() noexcept;

// Removes each served class's script, the type library and the AppID script,
// in that order, stopping at the first failure; the thread locale as above.
HRESULT UnregisterServerModule() noexcept;

// The same steps for taking back a registration that failed part-way: every
// step runs whatever the earlier ones gave, because what failed to register
// (the type library, say) also fails to unregister and must not keep the
// scripts that did register in place.
void UndoServerModuleRegistration() noexcept;
