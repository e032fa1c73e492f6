#pragma once

// The COM object layer the server's classes are written against: the object
// root, interface maps, the plain, aggregated and cached object wrappers, the
// class factory and the creators the class object map uses.
//
// A class is written as
//
//   class CThing : public IFirst, public ISecond,
//                  public rvcom::CComObjectRootEx<rvcom::CComSingleThreadModel>,
//                  public rvcom::CComCoClass<CThing, &CLSID_Thing>
//   {
//       RVCOM_BEGIN_COM_MAP(CThing)
//       RVCOM_COM_INTERFACE_ENTRY(IFirst)
//       RVCOM_COM_INTERFACE_ENTRY(ISecond)
//       RVCOM_END_COM_MAP()
//       ...
//   };
//
// and leaves IUnknown's three methods to the wrapper that creates it. Neither
// CComObjectRootEx nor CComCoClass has virtual functions, so the class's first
// interface keeps the primary virtual table: its own slots, then the class's
// own virtual functions, then the wrapper's virtual destructor.
//
// Every function here is noexcept: nothing thrown may cross a COM method.

#include "com/ComBase.h"
#include "platform/HresultBoundary.h"

#include <unknwn.h>

#include <cstring>
#include <new>

namespace rvcom
{
// One interface of an interface map: its identifier and how to reach the
// interface pointer from the object's start. A null iid ends the map.
struct _ATL_INTMAP_ENTRY
{
    const IID* iid;
    IUnknown* (*get)(void* object) noexcept;
};

// The signature of the class object map's creators: create an object for the
// outer object (or null) and query it for iid.
typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID iid, void** out);

inline bool AtlIsEqualIID(REFIID a, REFIID b) noexcept
{
    return std::memcmp(&a, &b, sizeof(IID)) == 0;
}

// QueryInterface over an interface map. IUnknown is the first entry; the
// reference is added through the interface handed out, so that a contained
// object's reference goes to its outer object.
inline HRESULT AtlInternalQueryInterface(void* object, const _ATL_INTMAP_ENTRY* entries, REFIID iid,
                                         void** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (object == nullptr || entries == nullptr || entries->iid == nullptr)
        return E_NOINTERFACE;

    if (AtlIsEqualIID(iid, IID_IUnknown))
    {
        IUnknown* unknown = entries->get(object);
        unknown->AddRef();
        *out = unknown;
        return S_OK;
    }
    for (const _ATL_INTMAP_ENTRY* entry = entries; entry->iid != nullptr; ++entry)
    {
        if (AtlIsEqualIID(iid, *entry->iid))
        {
            IUnknown* unknown = entry->get(object);
            unknown->AddRef();
            *out = unknown;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

// Declares the interfaces a class answers, in order; the first is also the
// object's IUnknown identity.
// clang-format off
#define RVCOM_BEGIN_COM_MAP(x)                                                  \
  public:                                                                       \
    typedef x _ComMapClass;                                                     \
    static const ::rvcom::_ATL_INTMAP_ENTRY* _GetEntries() noexcept             \
    {                                                                           \
        static constexpr ::rvcom::_ATL_INTMAP_ENTRY entries[] = {

#define RVCOM_COM_INTERFACE_ENTRY(i)                                            \
            {&IID_##i, [](void* object) noexcept -> IUnknown* {                 \
                 return static_cast<i*>(static_cast<_ComMapClass*>(object));    \
             }},

#define RVCOM_END_COM_MAP()                                                     \
            {nullptr, nullptr}};                                                \
        return entries;                                                         \
    }                                                                           \
    HRESULT _InternalQueryInterface(REFIID iid, void** out) noexcept           \
    {                                                                           \
        return ::rvcom::AtlInternalQueryInterface(                              \
            static_cast<_ComMapClass*>(this), _GetEntries(), iid, out);         \
    }                                                                           \
    IUnknown* GetUnknown() noexcept                                             \
    {                                                                           \
        return _GetEntries()->get(static_cast<_ComMapClass*>(this));            \
    }
// clang-format on

// The reference count, or for a contained object the outer object that counts
// for it, and the hooks the creators call. No virtual functions.
class CComObjectRootBase
{
  public:
    CComObjectRootBase() noexcept : refCount(0) {}
    CComObjectRootBase(const CComObjectRootBase&) = delete;
    CComObjectRootBase& operator=(const CComObjectRootBase&) = delete;

    // Construction and release steps a class may hide with its own.
    HRESULT FinalConstruct() noexcept { return S_OK; }
    void FinalRelease() noexcept {}
    void SetVoid(void*) noexcept {}
    // Called with true when the module starts and false when it stops.
    static void WINAPI ObjectMain(bool) noexcept {}

    ULONG OuterAddRef() noexcept { return outerUnknown->AddRef(); }
    ULONG OuterRelease() noexcept { return outerUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** out) noexcept
    {
        return outerUnknown->QueryInterface(iid, out);
    }

    union {
        LONG refCount;
        IUnknown* outerUnknown;
    };
};

// Destruction first moves the count this far from 0, so that references
// taken and dropped while the object is torn down cannot destroy it again.
inline constexpr LONG AtlDestroyingCount = -(LONG_MAX / 2);

template <class ThreadModel> class CComObjectRootEx : public CComObjectRootBase
{
  public:
    typedef ThreadModel _ThreadModel;

    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&refCount); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&refCount); }
    // Keeps the object alive while its construction step runs.
    void InternalFinalConstructAddRef() noexcept { InternalAddRef(); }
    void InternalFinalConstructRelease() noexcept { InternalRelease(); }

    HRESULT _AtlInitialConstruct() noexcept { return criticalSection.Init(); }
    void Lock() noexcept { criticalSection.Lock(); }
    void Unlock() noexcept { criticalSection.Unlock(); }

  private:
    typename ThreadModel::AutoDeleteCriticalSection criticalSection;
};

// Holds one module lock for as long as it lives. The object wrappers name it
// as their first base, so it is taken before the object is built and given
// back only after the object's own clean-up has run: the module never agrees
// to unload while this DLL's code still tears an object down.
class CComModuleLock
{
  public:
    CComModuleLock() noexcept { AtlModuleLock(); }
    CComModuleLock(const CComModuleLock&) = delete;
    CComModuleLock& operator=(const CComModuleLock&) = delete;
    ~CComModuleLock() { AtlModuleUnlock(); }
};

// A heap object with its own reference count; each one holds a module lock.
template <class Base> class CComObject : private CComModuleLock, public Base
{
  public:
    typedef Base _BaseClass;

    explicit CComObject(void* = nullptr) noexcept {}
    virtual ~CComObject()
    {
        this->refCount = AtlDestroyingCount;
        this->FinalRelease();
    }

    STDMETHOD_(ULONG, AddRef)() noexcept override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() noexcept override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** out) noexcept override
    {
        return this->_InternalQueryInterface(iid, out);
    }
};

// The class inside an aggregate: every IUnknown call goes to the outer object.
template <class Base> class CComContainedObject : public Base
{
  public:
    typedef Base _BaseClass;

    explicit CComContainedObject(void* outer) noexcept
    {
        this->outerUnknown = static_cast<IUnknown*>(outer);
    }

    STDMETHOD_(ULONG, AddRef)() noexcept override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() noexcept override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** out) noexcept override
    {
        return this->OuterQueryInterface(iid, out);
    }
};

// An object created inside an outer object. Its own IUnknown, the one handed
// to the outer object, keeps its own count; the contained class's interfaces
// count on the outer object. Holds a module lock like a plain object.
template <class contained>
class CComAggObject : private CComModuleLock,
                      public IUnknown,
                      public CComObjectRootEx<typename contained::_ThreadModel>
{
  public:
    explicit CComAggObject(void* outer) noexcept : containedObject(outer) {}
    virtual ~CComAggObject()
    {
        this->refCount = AtlDestroyingCount;
        containedObject.FinalRelease();
    }

    HRESULT _AtlInitialConstruct() noexcept
    {
        HRESULT hr = containedObject._AtlInitialConstruct();
        if (SUCCEEDED(hr))
            hr = CComObjectRootEx<typename contained::_ThreadModel>::_AtlInitialConstruct();
        return hr;
    }
    HRESULT FinalConstruct() noexcept { return containedObject.FinalConstruct(); }
    void FinalRelease() noexcept {}
    void SetVoid(void* pv) noexcept { containedObject.SetVoid(pv); }

    STDMETHOD_(ULONG, AddRef)() noexcept override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() noexcept override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** out) noexcept override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (AtlIsEqualIID(iid, IID_IUnknown))
        {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return containedObject._InternalQueryInterface(iid, out);
    }

    CComContainedObject<contained> containedObject;
};

// A class object cached in the class object map. The map's own reference
// keeps no module lock; the first outside reference takes one and the last
// outside reference gives it back, so any number of clients together hold
// exactly one lock.
template <class Base> class CComObjectCached : public Base
{
  public:
    typedef Base _BaseClass;

    explicit CComObjectCached(void* = nullptr) noexcept {}
    virtual ~CComObjectCached()
    {
        this->refCount = AtlDestroyingCount;
        this->FinalRelease();
    }

    STDMETHOD_(ULONG, AddRef)() noexcept override
    {
        const ULONG count = this->InternalAddRef();
        if (count == 2)
            AtlModuleLock();
        return count;
    }
    STDMETHOD_(ULONG, Release)() noexcept override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        else if (count == 1)
            AtlModuleUnlock();
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** out) noexcept override
    {
        return this->_InternalQueryInterface(iid, out);
    }
};

// Creates one T (a wrapper above) for the outer object pv and queries it for
// iid. A failed step destroys the object again, which returns its lock.
template <class T> class CComCreator
{
  public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID iid, void** out) noexcept
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;

        // A class whose constructor throws is not created.
        T* object = nullptr;
        const HRESULT created = HresultBoundary([&] {
            object = new (std::nothrow) T(pv);
            return object != nullptr ? S_OK : E_OUTOFMEMORY;
        });
        if (FAILED(created))
            return created;

        object->SetVoid(pv);
        object->InternalFinalConstructAddRef();
        HRESULT hr = object->_AtlInitialConstruct();
        if (SUCCEEDED(hr))
            hr = object->FinalConstruct();
        object->InternalFinalConstructRelease();
        if (SUCCEEDED(hr))
            hr = object->QueryInterface(iid, out);
        if (hr != S_OK)
        {
            *out = nullptr;
            delete object;
        }
        return hr;
    }
};

// Picks the plain creator without an outer object, the aggregating one with.
template <class T1, class T2> class CComCreator2
{
  public:
    static HRESULT WINAPI CreateInstance(void* pv, REFIID iid, void** out) noexcept
    {
        return pv == nullptr ? T1::CreateInstance(nullptr, iid, out)
                             : T2::CreateInstance(pv, iid, out);
    }
};

// The class factory of one class: creates objects through the instance
// creator it was given and locks the module on request. Any thread may call
// it.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComMultiThreadModel>
{
  public:
    RVCOM_BEGIN_COM_MAP(CComClassFactory)
    RVCOM_COM_INTERFACE_ENTRY(IClassFactory)
    RVCOM_END_COM_MAP()

    // The creator comes through the creation's pv.
    void SetVoid(void* pv) noexcept { createInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** out) noexcept override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr && !AtlIsEqualIID(iid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        if (createInstance == nullptr)
            return E_UNEXPECTED;
        return createInstance(outer, iid, out);
    }
    STDMETHOD(LockServer)(BOOL lock) noexcept override
    {
        if (lock)
            AtlModuleLock();
        else
            AtlModuleUnlock();
        return S_OK;
    }

    _ATL_CREATORFUNC* createInstance = nullptr;
};

// What the class object map needs to know about a creatable class: its class
// identifier, how to create its objects (plain or aggregated) and how to
// create its class factory.
template <class T, const CLSID* pclsid> class CComCoClass
{
  public:
    typedef CComCreator2<CComCreator<CComObject<T>>, CComCreator<CComAggObject<T>>> _CreatorClass;
    typedef CComCreator<CComObjectCached<CComClassFactory>> _ClassFactoryCreatorClass;

    static const wchar_t* WINAPI GetObjectDescription() noexcept { return nullptr; }
};

// Creates one plain T for the server's own use (not through a class factory),
// lets prepare fill it in before anyone else can see it, and queries it for
// iid. prepare must not throw. The object holds a module lock like every
// other; a failed query destroys it again.
template <class T, class Prepare>
HRESULT CreateComObject(REFIID iid, void** out, Prepare&& prepare) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    CComObject<T>* object = nullptr;
    const HRESULT created = HresultBoundary([&] {
        object = new (std::nothrow) CComObject<T>();
        return object != nullptr ? S_OK : E_OUTOFMEMORY;
    });
    if (FAILED(created))
        return created;
    prepare(static_cast<T&>(*object));
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

} // namespace rvcom
