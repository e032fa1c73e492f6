// The registration exports and the class script hook of the class object map.

#include "server/ClassObjectMap.h"
#include "server/ProxyStub.h"
#include "server/RiVudezerModule.h"
#include "server/registration/ModuleRegistration.h"

#include <windows.h>

#include <cwchar>

namespace
{
HRESULT RegisterServer() noexcept
{
    HRESULT hr = RegisterServerModule();
    if (FAILED(hr))
        return hr;
    return RunInRegistrationClasses(ProxyStubRegister);
}

// The proxy/stub's entries are written once more before they are removed, so
// that the removal starts from complete entries whatever state an earlier
// installation left them in.
HRESULT UnregisterServer() noexcept
{
    HRESULT hr = UnregisterServerModule();
    if (FAILED(hr))
        return hr;
    hr = RunInRegistrationClasses(ProxyStubRegister);
    if (FAILED(hr))
        return hr;
    return RunInRegistrationClasses(ProxyStubUnregister);
}

// Takes back a registration that failed part-way, step by step, whatever each
// step gives.
void UndoRegistration() noexcept
{
    UndoServerModuleRegistration();
    RunInRegistrationClasses(ProxyStubRegister);
    RunInRegistrationClasses(ProxyStubUnregister);
}
} // namespace

HRESULT WINAPI UpdateLumoDesktopIntegrationRegistry(BOOL bRegister)
{
    return UpdateRegistryFromResource(CRiVudezerModule::ClassScriptResourceId, bRegister != FALSE);
}

STDAPI DllRegisterServer()
{
    return RegisterServer();
}

STDAPI DllUnregisterServer()
{
    return UnregisterServer();
}

STDAPI DllInstall(BOOL install, LPCWSTR commandLine)
{
    // Five characters, so that the terminating zero takes part: only the whole
    // word matches, in any letter case.
    if (commandLine != nullptr && _wcsnicmp(commandLine, L"user", 5) == 0)
        EnablePerUserRegistration();
    if (!install)
        return UnregisterServer();
    HRESULT hr = RegisterServer();
    // What a failed registration wrote is removed again; the caller learns why
    // the registration failed, not how the removal went.
    if (FAILED(hr))
        UndoRegistration();
    return hr;
}
