/* The tables the RPC run-time serves the generated Iasdf proxy/stub from.
   Written in C because the run-time's proxy declarations are C only. */

#include "server/ProxyStub.h"

#include "identifiers/IdentifierValues.h"

#include <rpcproxy.h>

/* The generated proxy file knows the interface by this name. */
const IID IID_Iasdf = RIVUDEZER_IID_INITIALIZER;

extern const ExtendedProxyFileInfo RiVudezer_ProxyFileInfo;

HINSTANCE hProxyDll = NULL;

static const ProxyFileInfo* aProxyFileList[] = {&RiVudezer_ProxyFileInfo, NULL};

static CStdPSFactoryBuffer gPFactory = {0};

/* A stub of an interface that derives from IDispatch delegates to the
   run-time's stub of the base; its Release must reach our factory buffer,
   so that the count of live stubs comes back down. */
ULONG STDMETHODCALLTYPE CStdStubBuffer2_Release(IRpcStubBuffer* This)
{
    return NdrCStdStubBuffer2_Release(This, (IPSFactoryBuffer*)&gPFactory);
}

HRESULT ProxyStubGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    return NdrDllGetClassObject(clsid, iid, out, aProxyFileList, &IID_Iasdf, &gPFactory);
}

HRESULT ProxyStubCanUnloadNow(void)
{
    return NdrDllCanUnloadNow(&gPFactory);
}

HRESULT ProxyStubRegister(void)
{
    return NdrDllRegisterProxy(hProxyDll, aProxyFileList, &IID_Iasdf);
}

HRESULT ProxyStubUnregister(void)
{
    return NdrDllUnregisterProxy(hProxyDll, aProxyFileList, &IID_Iasdf);
}
