#pragma once

// What the registration tests share: copies of the DLL, Wine's regsvr32,
// and the registry entries the registration is expected to leave. The DLL
// itself is loaded through the harness's LoadedServer.

#include "support/LoadedServer.h"

#include <windows.h>

#include <string>
#include <vector>

using Lines = std::vector<std::wstring>;

// Copies the built DLL into folder (which it creates, parents included; the
// path may exceed MAX_PATH) and returns the copy's path.
std::wstring CopyServerTo(const std::wstring& folder);

// Runs Wine's regsvr32.exe with arguments and the DLL path (quoted), and
// returns its exit code; -1 when it did not start or did not end in time.
int RunRegsvr32(const std::wstring& arguments, const std::wstring& dllPath);

// The classes keys: machine-wide (HKLM\Software\Classes, which HKEY_CLASSES_ROOT
// shows) and the current user's (HKCU\Software\Classes).
struct ClassesKey
{
    HKEY base;
    const wchar_t* path;
};
inline const ClassesKey MachineClasses{HKEY_LOCAL_MACHINE, L"Software\\Classes"};
inline const ClassesKey UserClasses{HKEY_CURRENT_USER, L"Software\\Classes"};

std::wstring GuidText(const GUID& guid);
std::wstring ClassIdText();
std::wstring AppIdText();

// The two scripts' keys under classes, one line per key and value (see
// DumpRegistryKeys).
Lines DumpScriptKeys(const ClassesKey& classes);

// What the scripts write for a module at dllPath.
Lines ExpectedScriptKeys(const std::wstring& dllPath);

// The registered path of the type library (version 1.0, locale 0); empty when
// it is not registered.
std::wstring RegisteredTypeLibraryPath();

// Whether the proxy/stub of Iasdf is registered under classes.
bool ProxyStubRegistered(const ClassesKey& classes);

// Every key registration writes under a classes key: the class, the ProgID,
// the two AppID keys, the type library, the interface and the proxy class.
Lines RegistrationKeys();

// Those of RegistrationKeys that exist under classes, in the same order.
Lines ExistingRegistrationKeys(const ClassesKey& classes);

// The type library's registered path under classes (version 1.0, locale 0,
// the module's bitness); empty when it is not there.
std::wstring TypeLibraryPathUnder(const ClassesKey& classes);

// The handler class's InprocServer32 path under classes in the registry view
// of the other bitness (the 64-bit view from a 32-bit build, and the other
// way round); empty when the class is not there. A DLL registers in its own
// bitness's view only: the other bitness's DLL may be registered beside it.
// (Windows keeps the two views apart in the user's classes as well; Wine
// keeps one view of the user's classes for both bitnesses, so there only the
// machine's classes can be checked.)
std::wstring ServerPathInOtherView(const ClassesKey& classes);

// Removes everything registration may have written, under both classes keys.
void RemoveRegistration();
