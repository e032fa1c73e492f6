#pragma once

// The foundation of the project's small COM layer: threading models, critical
// sections and the module object's base with its lock count. Header-only, so
// that the handler's code and the tests can use the object wrappers without
// the DLL's own module files.
//
// The whole layer lives in namespace rvcom and its macros carry the RVCOM_
// prefix: the class names read as a COM developer expects them, yet a
// translation unit may include the platform's own class-library headers
// beside it.

#include "platform/Raii.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>

#include <climits>

namespace rvcom
{
// A critical section whose initialisation can fail and says so. Init and Term
// are explicit because the owners must report a failed initialisation.
class CComCriticalSection
{
  public:
    CComCriticalSection() noexcept = default;
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;

    HRESULT Init() noexcept
    {
        if (!InitializeCriticalSectionAndSpinCount(&section, 0))
            return HRESULT_FROM_WIN32(GetLastError());
        return S_OK;
    }
    void Term() noexcept { DeleteCriticalSection(&section); }
    void Lock() noexcept { EnterCriticalSection(&section); }
    void Unlock() noexcept { LeaveCriticalSection(&section); }

  private:
    CRITICAL_SECTION section{};
};

// A critical section that deletes itself, but only if it was initialised.
class CComAutoDeleteCriticalSection
{
  public:
    CComAutoDeleteCriticalSection() noexcept = default;
    CComAutoDeleteCriticalSection(const CComAutoDeleteCriticalSection&) = delete;
    CComAutoDeleteCriticalSection& operator=(const CComAutoDeleteCriticalSection&) = delete;
    ~CComAutoDeleteCriticalSection() { Term(); }

    HRESULT Init() noexcept
    {
        HRESULT hr = section.Init();
        initialized = SUCCEEDED(hr);
        return hr;
    }
    void Term() noexcept
    {
        if (initialized)
            section.Term();
        initialized = false;
    }
    bool IsInitialized() const noexcept { return initialized; }
    void Lock() noexcept { section.Lock(); }
    void Unlock() noexcept { section.Unlock(); }

  private:
    CComCriticalSection section;
    bool initialized = false;
};

// Stands in for a critical section where the threading model needs none.
class CComFakeCriticalSection
{
  public:
    HRESULT Init() noexcept { return S_OK; }
    void Term() noexcept {}
    bool IsInitialized() const noexcept { return true; }
    void Lock() noexcept {}
    void Unlock() noexcept {}
};

// Objects called from one apartment thread only: plain counts, no locking.
class CComSingleThreadModel
{
  public:
    static ULONG WINAPI Increment(LONG* value) noexcept { return static_cast<ULONG>(++*value); }
    static ULONG WINAPI Decrement(LONG* value) noexcept { return static_cast<ULONG>(--*value); }
    using AutoDeleteCriticalSection = CComFakeCriticalSection;
};

// Objects that any thread may call at the same time: interlocked counts.
class CComMultiThreadModel
{
  public:
    static ULONG WINAPI Increment(LONG* value) noexcept
    {
        return static_cast<ULONG>(InterlockedIncrement(value));
    }
    static ULONG WINAPI Decrement(LONG* value) noexcept
    {
        return static_cast<ULONG>(InterlockedDecrement(value));
    }
    using AutoDeleteCriticalSection = CComAutoDeleteCriticalSection;
};

// What a registry script runner offers the module for its common
// replacements (name between percent signs -> value).
struct IRegistrarBase
{
    virtual HRESULT AddReplacement(const wchar_t* name, const wchar_t* value) = 0;

  protected:
    ~IRegistrarBase() = default;
};

// The module object's own record: its size, lock count and the critical
// section that guards the module's static data.
struct _ATL_MODULE70
{
    UINT cbSize = 0;
    LONG lockCount = 0;
    CComCriticalSection staticDataLock;
};

class CAtlModule;

// The one module object of the binary, or null while there is none (before it
// is constructed, after it is destroyed, and in programs that have none).
inline CAtlModule* _pAtlModule = nullptr;

// Set when a module record cannot initialise its critical section; the DLL's
// entry routine then refuses to load.
inline bool _AtlModuleInitFailed = false;

// The module object: lock count, initialised marker and global interface
// table. Exactly one may exist at a time.
class CAtlModule : public _ATL_MODULE70
{
  public:
    // The type library's identifier, copied in by the derived module.
    static inline GUID libraryId = {};

    CAtlModule() noexcept
    {
        cbSize = sizeof(_ATL_MODULE70);
        lockCount = 0;
        _pAtlModule = this;
        if (FAILED(staticDataLock.Init()))
            _AtlModuleInitFailed = true;
        else
            initialized = 1;
    }
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    virtual ~CAtlModule()
    {
        Term();
        if (_pAtlModule == this)
            _pAtlModule = nullptr;
    }

    virtual LONG Lock() noexcept
    {
        return static_cast<LONG>(CComMultiThreadModel::Increment(&lockCount));
    }
    virtual LONG Unlock() noexcept
    {
        return static_cast<LONG>(CComMultiThreadModel::Decrement(&lockCount));
    }
    virtual LONG GetLockCount() noexcept { return InterlockedCompareExchange(&lockCount, 0, 0); }

    // A counted reference to the process's global interface table, created
    // on first use and held until the module goes away.
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** out) noexcept
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        HRESULT hr = S_OK;
        staticDataLock.Lock();
        if (!globalInterfaceTable)
            hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGlobalInterfaceTable, globalInterfaceTable.PutVoid());
        if (SUCCEEDED(hr))
        {
            *out = globalInterfaceTable.Get();
            (*out)->AddRef();
        }
        staticDataLock.Unlock();
        return hr;
    }

    // Adds the replacements every registry script of this module may use.
    virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* registrar) noexcept = 0;

    bool IsInitialized() const noexcept { return initialized != 0; }

  protected:
    // Releases what the module acquired; safe to call more than once.
    void Term() noexcept
    {
        if (initialized == 0)
            return;
        globalInterfaceTable.Reset();
        staticDataLock.Term();
        initialized = 0;
    }

  private:
    UINT initialized = 0;
    ComPtr<IGlobalInterfaceTable> globalInterfaceTable;
};

// Module locks as the object wrappers take them. In a program without a module
// object (unit tests of the handler) nothing is counted.
inline void AtlModuleLock() noexcept
{
    if (CAtlModule* module = _pAtlModule)
        module->Lock();
}
inline void AtlModuleUnlock() noexcept
{
    if (CAtlModule* module = _pAtlModule)
        module->Unlock();
}

} // namespace rvcom
