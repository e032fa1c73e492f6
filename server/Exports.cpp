// The DLL's entry routine and the two exports that COM calls to obtain class
// objects and to ask whether the DLL may be unloaded. The registration exports
// are with the registration code.

#include "link/CompanionLink.h"
#include "server/ProxyStub.h"
#include "server/RiVudezerModule.h"
#include "server/RuntimeRelease.h"

// Only stores a handle, tests a flag and gives back what the run-time keeps
// of an ending thread, and of every thread when FreeLibrary unloads the
// module (server/RuntimeRelease.h): the loader lock is held, and a process
// that is exiting must not wait for anything of ours. The link is closed by
// DllCanUnloadNow, never here.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
        hProxyDll = instance;
    if (reason == DLL_THREAD_DETACH)
        ReleaseRuntimeOfEndingThread();
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        ReleaseRuntimeAtUnload();
    return _AtlModule.DllMain(reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out)
{
    // The RPC run-time writes through out before it looks at the class.
    if (out == nullptr)
        return E_POINTER;
    // The proxy/stub's own class is answered by the RPC run-time.
    if (ProxyStubGetClassObject(clsid, iid, out) == S_OK)
        return S_OK;
    return _AtlModule.DllGetClassObject(clsid, iid, out);
}

STDAPI DllCanUnloadNow()
{
    const HRESULT proxyAnswer = ProxyStubCanUnloadNow();
    if (proxyAnswer != S_OK)
        return proxyAnswer;

    // Every unload query closes the link, even while handlers live; the next
    // right-click opens it again. A link that stays open is in use (a
    // release, which has given back its module lock already, may be the one
    // using it) or has an update thread running this DLL's code.
    if (!CloseCompanionLink())
        return S_FALSE;
    return _AtlModule.DllCanUnloadNow();
}
