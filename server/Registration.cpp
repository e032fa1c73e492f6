// The registration exports. Not implemented yet: the DLL links and serves its
// class, but cannot register itself.

#include "server/ClassObjectMap.h"

#include <windows.h>

HRESULT WINAPI UpdateLumoDesktopIntegrationRegistry(BOOL)
{
    return E_NOTIMPL;
}

STDAPI DllRegisterServer()
{
    return E_NOTIMPL;
}

STDAPI DllUnregisterServer()
{
    return E_NOTIMPL;
}

STDAPI DllInstall(BOOL, LPCWSTR)
{
    return E_NOTIMPL;
}
