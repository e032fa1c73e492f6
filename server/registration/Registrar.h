#pragma once

// Runs registry scripts (see RegistryScript.h for their grammar) in register
// or unregister mode.
//
// Register: every key is opened or created, its default value and named
// values set; a ForceRemove key is first deleted with its whole subtree. If
// anything in a root block fails, that block is run again in unregister mode
// and the first failure is returned; earlier blocks stay.
// Unregister: the named values listed are deleted, then each key that is not
// NoRemove and has no subkeys left. Keys and values that are not there are
// skipped. Every listed entry is tried; the first failure is returned.
//
// A script is expanded and parsed whole before anything is written, so a
// malformed script or an unknown replacement leaves the registry untouched.

#include "com/ComBase.h"
#include "server/registration/ScriptReplacements.h"

#include <windows.h>

#include <string>

enum class ScriptAction
{
    Register,
    Unregister,
};

// The key a script's root "HKCR" (or "HKEY_CLASSES_ROOT") stands for: base,
// or its subkey subPath when that is not empty. The registrar never deletes
// it.
struct ClassesRoot
{
    HKEY base = HKEY_CLASSES_ROOT;
    std::wstring subPath;

    static ClassesRoot Machine() { return {HKEY_CLASSES_ROOT, L""}; }
    static ClassesRoot PerUser() { return {HKEY_CURRENT_USER, L"Software\\Classes"}; }
};

class CRegistrar : public rvcom::IRegistrarBase
{
  public:
    explicit CRegistrar(ClassesRoot scriptRoot) : root(std::move(scriptRoot)) {}

    // E_OUTOFMEMORY when the replacement cannot be stored.
    HRESULT AddReplacement(const wchar_t* name, const wchar_t* value) noexcept override;

    HRESULT RunScript(const wchar_t* scriptText, ScriptAction action) noexcept;

    // Runs the "REGISTRY" resource resourceId of the module file at
    // modulePath, read as text in the thread's ANSI code page.
    HRESULT RunScriptResource(const wchar_t* modulePath, UINT resourceId,
                              ScriptAction action) noexcept;

  private:
    HRESULT Run(const std::wstring& scriptText, ScriptAction action) const;

    ClassesRoot root;
    ScriptReplacements replacements;
};
