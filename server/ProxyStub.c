/* The tables the RPC run-time serves the generated Iasdf proxy/stub from.
   Written in C because the run-time's proxy declarations are C only. */

#include "server/ProxyStub.h"

#include <rpcproxy.h>

/* The generated proxy file knows the interface by this name; the value is
   that of IID_Iasdf_Value in identifiers/Identifiers.h, which a test compares. */
const IID IID_Iasdf = {
    0x6f17d3f3, 0x8ede, 0x4bde, {0xb9, 0xa6, 0x13, 0x43, 0x07, 0x9a, 0x4f, 0xd8}};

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
