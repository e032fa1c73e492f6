#pragma once

// The merged proxy/stub of the dual interface Iasdf. Its marshalling code is
// generated from RiVudezer.idl at build time and served by the RPC run-time's
// NdrDll* functions, which these calls reach with the generated proxy file
// table, the proxy/stub's class identifier (the interface identifier of
// Iasdf) and the run-time's factory buffer.

#include <windows.h>

#ifdef __cplusplus
extern "C"
{
#endif

    // This DLL's instance handle, stored by DllMain at process attach.
    extern HINSTANCE hProxyDll;

    // NdrDllGetClassObject: S_OK only for the proxy/stub's own class.
    HRESULT ProxyStubGetClassObject(REFCLSID clsid, REFIID iid, void** out);

    // NdrDllCanUnloadNow: S_OK while no proxy or stub of Iasdf is alive.
    HRESULT ProxyStubCanUnloadNow(void);

    // NdrDllRegisterProxy and NdrDllUnregisterProxy for this DLL.
    HRESULT ProxyStubRegister(void);
    HRESULT ProxyStubUnregister(void);

#ifdef __cplusplus
}
#endif
