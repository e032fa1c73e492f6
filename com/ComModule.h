#pragma once

// The in-process server's module records and the class object map: how the
// DLL finds a class object for a class identifier, caches it, and decides
// whether it may be unloaded.
//
// A server defines, in one translation unit and in this order (so that they
// are built in this order at load and torn down in the reverse order):
//
//   rvcom::CAtlComModule rvcom::_AtlComModule(mapFirst, mapLast);
//   rvcom::CAtlBaseModule rvcom::_AtlBaseModule;
//   CMyModule _AtlModule;          // derives from rvcom::CAtlDllModuleT<CMyModule>

#include "com/ComObject.h"

#include <atomic>

// The linker's symbol for the start of this binary's image.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace rvcom
{
// A component category entry; the classes of this server declare none.
struct _ATL_CATMAP_ENTRY
{
    int iType;
    const GUID* pcatid;
};

// One creatable class of the server.
struct _ATL_OBJMAP_ENTRY
{
    const CLSID* pclsid;
    // Writes (TRUE) or removes (FALSE) the class's registry entries.
    HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
    // Creates the class object; called with pfnCreateInstance as pv.
    _ATL_CREATORFUNC* pfnGetClassObject;
    // Creates an object of the class, plain or inside the outer object pv.
    _ATL_CREATORFUNC* pfnCreateInstance;
    // The class object, once created; the map holds one reference on it.
    std::atomic<IUnknown*> pCF;
    // Always 0: an in-process server registers no class objects with COM.
    DWORD dwRegister;
    const wchar_t*(WINAPI* pfnGetObjectDescription)();
    const _ATL_CATMAP_ENTRY*(WINAPI* pfnGetCategoryMap)();
    // Called with true when the module starts and with false when it stops.
    void(WINAPI* pfnObjectMain)(bool bStarting);
};

// An entry for a class written against com/ComObject.h, with the function that keeps
// its registry entries.
#define RVCOM_OBJECT_ENTRY_REGISTRY(clsid, class, updateRegistry)                                  \
    {                                                                                              \
        &clsid, updateRegistry, &class ::_ClassFactoryCreatorClass::CreateInstance,                \
            &class ::_CreatorClass::CreateInstance, nullptr, 0, &class ::GetObjectDescription,     \
            nullptr, &class ::ObjectMain                                                           \
    }

// The COM side of the module: the class object map and the critical section
// that serialises the first creation of a class object.
struct _ATL_COM_MODULE70
{
    UINT cbSize = 0;
    // The module whose resources hold the type library.
    HINSTANCE typeLibraryInstance = nullptr;
    _ATL_OBJMAP_ENTRY* objectMapFirst = nullptr;
    _ATL_OBJMAP_ENTRY* objectMapLast = nullptr;
    CComCriticalSection objectMapLock;
};

// This binary's own instance handle.
inline HINSTANCE AtlThisModuleInstance() noexcept
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

class CAtlComModule : public _ATL_COM_MODULE70
{
  public:
    // The map is [first, last).
    CAtlComModule(_ATL_OBJMAP_ENTRY* first, _ATL_OBJMAP_ENTRY* last) noexcept
    {
        cbSize = sizeof(_ATL_COM_MODULE70);
        typeLibraryInstance = AtlThisModuleInstance();
        objectMapFirst = first;
        objectMapLast = last;
        if (FAILED(objectMapLock.Init()))
            _AtlModuleInitFailed = true;
        else
            initialized = 1;
    }
    CAtlComModule(const CAtlComModule&) = delete;
    CAtlComModule& operator=(const CAtlComModule&) = delete;
    ~CAtlComModule() { Term(); }

    bool IsInitialized() const noexcept { return initialized != 0; }

    // Releases the cached class objects, which destroys them unless a client
    // still holds one.
    void Term() noexcept
    {
        if (initialized == 0)
            return;
        for (_ATL_OBJMAP_ENTRY* entry = objectMapFirst; entry != objectMapLast; ++entry)
        {
            if (IUnknown* classObject = entry->pCF.exchange(nullptr))
                classObject->Release();
        }
        objectMapLock.Term();
        initialized = 0;
    }

  private:
    UINT initialized = 0;
};

// The module's instance: where its file path and resources come from.
struct _ATL_BASE_MODULE70
{
    UINT cbSize = 0;
    HINSTANCE instance = nullptr;
    CComCriticalSection resourceLock;
};

class CAtlBaseModule : public _ATL_BASE_MODULE70
{
  public:
    CAtlBaseModule() noexcept
    {
        cbSize = sizeof(_ATL_BASE_MODULE70);
        instance = AtlThisModuleInstance();
        if (FAILED(resourceLock.Init()))
            _AtlModuleInitFailed = true;
        else
            initialized = true;
    }
    CAtlBaseModule(const CAtlBaseModule&) = delete;
    CAtlBaseModule& operator=(const CAtlBaseModule&) = delete;
    ~CAtlBaseModule()
    {
        if (initialized)
            resourceLock.Term();
    }

    HINSTANCE GetModuleInstance() const noexcept { return instance; }

  private:
    bool initialized = false;
};

// Defined by the server, in the order given at the top of this file.
extern CAtlComModule _AtlComModule;
extern CAtlBaseModule _AtlBaseModule;

// Looks clsid up in the class object map and queries its class object for
// iid, creating and caching the class object on first use.
inline HRESULT AtlComModuleGetClassObject(CAtlComModule* comModule, REFCLSID clsid, REFIID iid,
                                          void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (comModule == nullptr || !comModule->IsInitialized())
        return E_UNEXPECTED;

    for (_ATL_OBJMAP_ENTRY* entry = comModule->objectMapFirst; entry != comModule->objectMapLast;
         ++entry)
    {
        if (entry->pclsid == nullptr || entry->pfnGetClassObject == nullptr)
            continue;
        if (!AtlIsEqualIID(clsid, *entry->pclsid))
            continue;

        HRESULT hr = S_OK;
        if (entry->pCF.load(std::memory_order_acquire) == nullptr)
        {
            comModule->objectMapLock.Lock();
            if (entry->pCF.load(std::memory_order_relaxed) == nullptr)
            {
                IUnknown* created = nullptr;
                hr = entry->pfnGetClassObject(reinterpret_cast<void*>(entry->pfnCreateInstance),
                                              IID_IUnknown, reinterpret_cast<void**>(&created));
                if (SUCCEEDED(hr))
                    entry->pCF.store(created, std::memory_order_release);
            }
            comModule->objectMapLock.Unlock();
        }
        if (IUnknown* classObject = entry->pCF.load(std::memory_order_acquire))
            hr = classObject->QueryInterface(iid, out);
        if (*out == nullptr && hr == S_OK)
            hr = CLASS_E_CLASSNOTAVAILABLE;
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// The module object of a server T: copies T's type library identifier,
// starts and stops the map's classes, and offers T's AppID to registry
// scripts as "APPID". T supplies
//   static const GUID& GetLibraryId();
//   static const wchar_t* GetAppId();
template <class T> class CAtlModuleT : public CAtlModule
{
  public:
    CAtlModuleT() noexcept
    {
        libraryId = T::GetLibraryId();
        CallObjectMain(true);
    }
    ~CAtlModuleT() override { CallObjectMain(false); }

    HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) noexcept override
    {
        if (registrar == nullptr)
            return E_POINTER;
        return registrar->AddReplacement(L"APPID", T::GetAppId());
    }

  private:
    static void CallObjectMain(bool starting) noexcept
    {
        for (_ATL_OBJMAP_ENTRY* entry = _AtlComModule.objectMapFirst;
             entry != _AtlComModule.objectMapLast; ++entry)
        {
            if (entry->pfnObjectMain != nullptr)
                entry->pfnObjectMain(starting);
        }
    }
};

// The module object of an in-process server: the parts of the DLL's entry
// points that belong to the module.
template <class T> class CAtlDllModuleT : public CAtlModuleT<T>
{
  public:
    // Refuses the load when a module record could not be initialised.
    BOOL DllMain(DWORD reason, void*) noexcept
    {
        if (reason == DLL_PROCESS_ATTACH && _AtlModuleInitFailed)
            return FALSE;
        return TRUE;
    }

    HRESULT DllCanUnloadNow() noexcept { return this->GetLockCount() == 0 ? S_OK : S_FALSE; }

    HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept
    {
        return AtlComModuleGetClassObject(&_AtlComModule, clsid, iid, out);
    }
};

} // namespace rvcom
