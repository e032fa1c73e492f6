// The COM layer on a small class of its own, inside this program:
// what the DLL's exports cannot show from outside (failing construction
// steps, the order of tear-down, the map's handling of odd entries).

#include "com/ComModule.h"
#include "support/OuterObject.h"

#include <gtest/gtest.h>

#include <ocidl.h>

#include <string>
#include <type_traits>

// The layer's own names, unqualified: this program is about nothing else.
using namespace rvcom;

namespace
{
// {5C3B0D61-2F7E-4C59-9B0A-7E1C2D3F4A01}
constexpr CLSID CLSID_TestThing = {
    0x5c3b0d61, 0x2f7e, 0x4c59, {0x9b, 0x0a, 0x7e, 0x1c, 0x2d, 0x3f, 0x4a, 0x01}};
// {5C3B0D61-2F7E-4C59-9B0A-7E1C2D3F4A02}: in the map, but without a creator.
constexpr CLSID CLSID_Uncreatable = {
    0x5c3b0d61, 0x2f7e, 0x4c59, {0x9b, 0x0a, 0x7e, 0x1c, 0x2d, 0x3f, 0x4a, 0x02}};
// {5C3B0D61-2F7E-4C59-9B0A-7E1C2D3F4A03}: its class object cannot be created.
constexpr CLSID CLSID_FailingFactory = {
    0x5c3b0d61, 0x2f7e, 0x4c59, {0x9b, 0x0a, 0x7e, 0x1c, 0x2d, 0x3f, 0x4a, 0x03}};

// What the test class saw of its own life.
struct ThingLog
{
    // What FinalConstruct returns; a failure code makes the next creation fail.
    HRESULT finalConstructResult = S_OK;
    // Objects constructed minus objects destroyed; zero means that none was left behind.
    int live = 0;
    // The module's lock count as the latest destructor saw it; -1 means no destructor has run
    // since the reset.
    LONG lockCountInCleanup = -1;
    // The object's own count after the AddRef and Release pair in FinalRelease.
    LONG refCountInFinalRelease = 0;
    int finalReleases = 0;
};
// Shared by all CTestThing objects, so a later object overwrites what an earlier one logged. SetUp
// resets it for each test.
ThingLog thingLog;

// A minimal COM class that writes the events of its life to thingLog. The tests create it through
// _CreatorClass or the class object, and its interface methods do just enough to be callable.
class CTestThing : public IPersist,
                   public IObjectWithSite,
                   public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<CTestThing, &CLSID_TestThing>
{
  public:
    // IPersist stands first, which makes its pointer the object's identity;
    // QueryInterfaceFollowsTheMap checks exactly that, so the order of the entries matters.
    RVCOM_BEGIN_COM_MAP(CTestThing)
    RVCOM_COM_INTERFACE_ENTRY(IPersist)
    RVCOM_COM_INTERFACE_ENTRY(IObjectWithSite)
    RVCOM_END_COM_MAP()

    CTestThing() { ++thingLog.live; }
    ~CTestThing()
    {
        // For the last live object the tests expect 1 here, its own lock, which shows that the
        // lock outlasts this destructor.
        thingLog.lockCountInCleanup = _pAtlModule->GetLockCount();
        --thingLog.live;
    }

    HRESULT FinalConstruct() noexcept { return thingLog.finalConstructResult; }
    // Takes and drops a reference during tear-down, as clean-up code may.
    void FinalRelease() noexcept
    {
        ++thingLog.finalReleases;
        GetUnknown()->AddRef();
        GetUnknown()->Release();
        // Read directly from the root, because the value the count is held at during tear-down is
        // what the test checks.
        thingLog.refCountInFinalRelease = refCount;
    }

    STDMETHODIMP GetClassID(CLSID* clsid) override
    {
        *clsid = CLSID_TestThing;
        return S_OK;
    }
    STDMETHODIMP SetSite(IUnknown*) override { return S_OK; }
    STDMETHODIMP GetSite(REFIID, void** site) override
    {
        *site = nullptr;
        return E_FAIL;
    }
};

// Lets a test tell a repeated attempt from a remembered failure.
int failingFactoryCalls = 0;
HRESULT WINAPI FailingFactoryCreator(void*, REFIID, void** out)
{
    ++failingFactoryCalls;
    *out = nullptr;
    return E_OUTOFMEMORY;
}

// The first row has no class identifier, so a search through the map has to step over it. The next
// two rows stop at different stages: one has no class-object creator, the other has one that
// fails. The last row is the working class.
_ATL_OBJMAP_ENTRY testObjectMap[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
    {&CLSID_Uncreatable, nullptr, nullptr, &CTestThing::_CreatorClass::CreateInstance, nullptr, 0,
     nullptr, nullptr, nullptr},
    {&CLSID_FailingFactory, nullptr, &FailingFactoryCreator,
     &CTestThing::_CreatorClass::CreateInstance, nullptr, 0, nullptr, nullptr, nullptr},
    RVCOM_OBJECT_ENTRY_REGISTRY(CLSID_TestThing, CTestThing, nullptr),
};

// The module under test. ModuleOffersItsAppIdToScripts expects both of these values back through
// the base classes.
class CTestModule : public CAtlDllModuleT<CTestModule>
{
  public:
    static const GUID& GetLibraryId() noexcept { return CLSID_TestThing; }
    static const wchar_t* GetAppId() noexcept { return L"{TEST-APPID}"; }
};
} // namespace

// Objects in one translation unit are constructed in the order of their definitions and destroyed
// in reverse, so the record of the map is there before _AtlModule and outlives it.
CAtlComModule rvcom::_AtlComModule(std::begin(testObjectMap), std::end(testObjectMap));
CAtlBaseModule rvcom::_AtlBaseModule;
CTestModule _AtlModule;

namespace
{
// The layout the handler relies on: the object root and the coclass add no
// virtual table, so the class's first interface keeps the primary one.
static_assert(!std::is_polymorphic_v<CComObjectRootEx<CComSingleThreadModel>>);
static_assert(!std::is_polymorphic_v<CComObjectRootEx<CComMultiThreadModel>>);
static_assert(!std::is_polymorphic_v<CComCoClass<CTestThing, &CLSID_TestThing>>);
static_assert(std::has_virtual_destructor_v<CComObject<CTestThing>>);

// Every test has to begin and end with no module lock held, so a leaked reference is reported in
// the test that leaked it instead of upsetting the counts of the next.
class ComLayer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(_AtlModule.GetLockCount(), 0);
        thingLog = ThingLog{};
    }
    void TearDown() override { EXPECT_EQ(_AtlModule.GetLockCount(), 0); }

    // Asks the module for the class object, as a client of the DLL would. The map keeps a
    // reference of its own after the first success, so later calls return the same object.
    static ComPtr<IClassFactory> TestFactory()
    {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(
            _AtlModule.DllGetClassObject(CLSID_TestThing, IID_IClassFactory, factory.PutVoid()),
            S_OK);
        return factory;
    }

    // Goes round the class factory, so the new object's lock is the only one that the call adds.
    static ComPtr<IUnknown> CreatePlain()
    {
        ComPtr<IUnknown> object;
        EXPECT_EQ(
            CTestThing::_CreatorClass::CreateInstance(nullptr, IID_IUnknown, object.PutVoid()),
            S_OK);
        return object;
    }
};

TEST_F(ComLayer, QueryInterfaceFollowsTheMap)
{
    ComPtr<IUnknown> object = CreatePlain();
    ComPtr<IPersist> persist;
    ASSERT_EQ(object.As(IID_IPersist, persist), S_OK);
    ComPtr<IObjectWithSite> site;
    ASSERT_EQ(object.As(IID_IObjectWithSite, site), S_OK);

    // The identity is the first entry, whichever interface is asked.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(site.As(IID_IUnknown, identity), S_OK);
    // The two pointers differ in type, so they are compared as bare addresses.
    EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(persist.Get()));
    EXPECT_EQ(identity.Get(), object.Get());

    // Refused interfaces leave a null out pointer, even one that held garbage.
    for (const IID* refused : {&IID_IClassFactory, &IID_IPersistStream, &IID_IDispatch})
    {
        // The made-up address is never dereferenced; it only shows that the call itself clears the
        // pointer.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(object->QueryInterface(*refused, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(object->QueryInterface(IID_IPersist, nullptr), E_POINTER);
}

TEST_F(ComLayer, EachLiveObjectHoldsOneModuleLockUntilItsCleanUpHasRun)
{
    {
        ComPtr<IUnknown> first = CreatePlain();
        ComPtr<IUnknown> second = CreatePlain();
        EXPECT_EQ(_AtlModule.GetLockCount(), 2);
        EXPECT_EQ(thingLog.live, 2);
        // The destructor of first logs a count of 2, as both locks are still held. The destructor
        // of second, at the end of the block, overwrites that with 1, the value checked below.
        first.Reset();
        EXPECT_EQ(_AtlModule.GetLockCount(), 1);
    }
    EXPECT_EQ(thingLog.live, 0);
    // The object's own clean-up ran while its lock was still held, so no
    // unload could be agreed to under it.
    EXPECT_EQ(thingLog.lockCountInCleanup, 1);
    // A reference taken and dropped during tear-down did not destroy it twice.
    EXPECT_EQ(thingLog.finalReleases, 2);
    // With the count held far below zero during tear-down, a balanced AddRef and Release cannot
    // bring it down to zero a second time.
    EXPECT_LT(thingLog.refCountInFinalRelease, -1000000);
}

TEST_F(ComLayer, FailedCreationDestroysTheObjectAndReturnsItsLock)
{
    struct Case
    {
        const char* name;
        HRESULT finalConstruct;
        const IID* iid;
        HRESULT expected;
    };
    // The first case fails within FinalConstruct; the second constructs fully and fails when the
    // interface is asked for. Both must destroy the object and give back its lock.
    const Case cases[] = {
        {"construction step fails", E_ACCESSDENIED, &IID_IUnknown, E_ACCESSDENIED},
        {"interface not answered", S_OK, &IID_IClassFactory, E_NOINTERFACE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case resets the log itself, and does so
        // before setting the result it wants.
        thingLog = ThingLog{};
        thingLog.finalConstructResult = c.finalConstruct;
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(CTestThing::_CreatorClass::CreateInstance(nullptr, *c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(thingLog.live, 0);
        EXPECT_EQ(_AtlModule.GetLockCount(), 0);
    }
    // The last case left finalConstructResult at S_OK, so this error comes from the null pointer
    // and not from construction.
    EXPECT_EQ(CTestThing::_CreatorClass::CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ComLayer, AggregateCountsContainedReferencesOnTheOuterObject)
{
    OuterObject outer;
    // COM lets an aggregate be created only with a request for IUnknown. What comes back is the
    // inner object's own IUnknown, and holding it adds nothing to the outer count, which stays at
    // 1.
    ASSERT_EQ(CTestThing::_CreatorClass::CreateInstance(static_cast<IUnknown*>(&outer),
                                                        IID_IUnknown, outer.inner.PutVoid()),
              S_OK);
    EXPECT_EQ(_AtlModule.GetLockCount(), 1);
    EXPECT_EQ(outer.count, 1);

    // The inner IUnknown keeps its own count...
    EXPECT_EQ(outer.inner->AddRef(), 2u);
    EXPECT_EQ(outer.inner->Release(), 1u);

    // ...while the contained interfaces count on the outer object and answer
    // for its identity.
    ComPtr<IPersist> persist;
    ASSERT_EQ(outer.inner.As(IID_IPersist, persist), S_OK);
    // The reference behind persist was added to the outer object: 1 + 1 = 2. The identity obtained
    // below makes it 3.
    EXPECT_EQ(outer.count, 2);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(persist.As(IID_IUnknown, identity), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.count, 3);
    identity.Reset();
    persist.Reset();
    EXPECT_EQ(outer.count, 1);
    // The same 2 and 1 as before: the contained references came and went without touching the
    // inner count.
    EXPECT_EQ(outer.inner->AddRef(), 2u);
    EXPECT_EQ(outer.inner->Release(), 1u);

    // This is the last inner reference, so the object is destroyed here, and its destructor still
    // sees its own lock.
    outer.inner.Reset();
    EXPECT_EQ(thingLog.live, 0);
    EXPECT_EQ(thingLog.lockCountInCleanup, 1);
}

TEST_F(ComLayer, CachedFactoryLocksTheModuleOnlyForOutsideHolders)
{
    ComPtr<IClassFactory> first = TestFactory();
    EXPECT_EQ(_AtlModule.GetLockCount(), 1);
    // A second outside reference to the same class object adds no lock: the count stays at 1 until
    // the last outside holder lets go.
    ComPtr<IClassFactory> second = TestFactory();
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(_AtlModule.GetLockCount(), 1);
    second.Reset();
    EXPECT_EQ(_AtlModule.GetLockCount(), 1);
    first.Reset();
    // Only the map holds it now: nothing keeps the module.
    EXPECT_EQ(_AtlModule.GetLockCount(), 0);

    // It is the same object on the next request.
    ComPtr<IClassFactory> again = TestFactory();
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(_AtlModule.DllGetClassObject(CLSID_TestThing, IID_IUnknown, unknown.PutVoid()), S_OK);
    // Equal addresses show that both requests were answered by one cached object.
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(again.Get()));
}

TEST_F(ComLayer, ClassFactoryCreatesAndLocks)
{
    ComPtr<IClassFactory> factory = TestFactory();
    ASSERT_TRUE(factory);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // One lock is for the outside reference to the factory and one for LockServer.
    EXPECT_EQ(_AtlModule.GetLockCount(), 2);
    EXPECT_EQ(_AtlModule.DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(_AtlModule.GetLockCount(), 1);

    OuterObject outer;
    void* out = reinterpret_cast<void*>(0x1234);
    // The outer object comes with a request for IPersist instead of IUnknown, which COM's
    // aggregation rule forbids. The call must fail and still clear out.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersist, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPersist, nullptr), E_POINTER);

    ComPtr<IPersist> persist;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, persist.PutVoid()), S_OK);
    CLSID clsid = {};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestThing));
    // Again two locks, now one for the factory and one for the object it created.
    EXPECT_EQ(_AtlModule.GetLockCount(), 2);
    persist.Reset();
    factory.Reset();
    // The map still caches the class object, yet that reference must not keep the module loaded.
    EXPECT_EQ(_AtlModule.DllCanUnloadNow(), S_OK);
}

TEST_F(ComLayer, MapLookupAnswersOnlyCreatableClasses)
{
    struct Case
    {
        const char* name;
        const CLSID* clsid;
        HRESULT expected;
    };
    // {5C3B0D61-2F7E-4C59-9B0A-7E1C2D3F4A04}: differs from the test class
    // in the last byte only.
    constexpr CLSID nearMiss = {
        0x5c3b0d61, 0x2f7e, 0x4c59, {0x9b, 0x0a, 0x7e, 0x1c, 0x2d, 0x3f, 0x4a, 0x04}};
    // The first two rows give the same answer for different reasons. In the third, the creator's
    // own error has to reach the caller unchanged.
    const Case cases[] = {
        {"not in the map", &nearMiss, CLASS_E_CLASSNOTAVAILABLE},
        {"entry without a class-object creator", &CLSID_Uncreatable, CLASS_E_CLASSNOTAVAILABLE},
        {"class object cannot be created", &CLSID_FailingFactory, E_OUTOFMEMORY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(_AtlModule.DllGetClassObject(*c.clsid, IID_IClassFactory, &out), c.expected);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(_AtlModule.DllGetClassObject(CLSID_TestThing, IID_IClassFactory, nullptr), E_POINTER);

    // A failed creation caches nothing: the next request tries again.
    failingFactoryCalls = 0;
    // The loop above has already run the failing creator once, hence the reset. Had that failure
    // been cached, the count would stay at 0 here.
    void* out = nullptr;
    EXPECT_EQ(_AtlModule.DllGetClassObject(CLSID_FailingFactory, IID_IClassFactory, &out),
              E_OUTOFMEMORY);
    EXPECT_EQ(failingFactoryCalls, 1);

    // A class object that does not answer the interface stays cached.
    EXPECT_EQ(_AtlModule.DllGetClassObject(CLSID_TestThing, IID_IPersist, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // This follows a refused request for IPersist, so it also shows that the refusal did not spoil
    // later requests for the class object.
    ComPtr<IClassFactory> first = TestFactory();
    ComPtr<IClassFactory> second = TestFactory();
    EXPECT_EQ(first.Get(), second.Get());
}

TEST_F(ComLayer, ModuleRecordsRefuseWorkWhenNotInitialised)
{
    // Term is called on a local record, not on _AtlComModule, which the other tests need in its
    // initialised state.
    CAtlComModule torn(std::begin(testObjectMap), std::end(testObjectMap));
    ASSERT_TRUE(torn.IsInitialized());
    torn.Term();
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(AtlComModuleGetClassObject(&torn, CLSID_TestThing, IID_IClassFactory, &out),
              E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);

    EXPECT_TRUE(_AtlModule.DllMain(DLL_PROCESS_ATTACH, nullptr));
    // The flag is global, so it must be cleared before the test ends. While it is set, process
    // attach is the one notification that answers FALSE.
    _AtlModuleInitFailed = true;
    EXPECT_FALSE(_AtlModule.DllMain(DLL_PROCESS_ATTACH, nullptr));
    for (DWORD other : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH})
        EXPECT_TRUE(_AtlModule.DllMain(other, nullptr));
    _AtlModuleInitFailed = false;
}

TEST_F(ComLayer, ModuleOffersItsAppIdToScripts)
{
    // Appends instead of assigning, so an extra or repeated replacement would lengthen the strings
    // and fail the comparisons.
    struct Recorder : IRegistrarBase
    {
        HRESULT AddReplacement(const wchar_t* name, const wchar_t* value) override
        {
            names += name;
            values += value;
            return S_OK;
        }
        std::wstring names, values;
    } recorder;
    EXPECT_EQ(_AtlModule.AddCommonRGSReplacements(&recorder), S_OK);
    EXPECT_EQ(recorder.names, L"APPID");
    EXPECT_EQ(recorder.values, L"{TEST-APPID}");
    EXPECT_EQ(_AtlModule.AddCommonRGSReplacements(nullptr), E_POINTER);
    EXPECT_TRUE(IsEqualGUID(CAtlModule::libraryId, CLSID_TestThing));
}

TEST_F(ComLayer, GlobalInterfaceTableIsCreatedOnceAndShared)
{
    // Declared ahead of the table pointers, so that COM is entered before the table is created and
    // is left only after they are released.
    const ComApartment apartment(COINIT_MULTITHREADED);
    ASSERT_TRUE(apartment.Entered());
    {
        EXPECT_EQ(_AtlModule.GetGITPtr(nullptr), E_POINTER);
        ComPtr<IGlobalInterfaceTable> first, second;
        ASSERT_EQ(_AtlModule.GetGITPtr(first.Put()), S_OK);
        ASSERT_EQ(_AtlModule.GetGITPtr(second.Put()), S_OK);
        // Equal pointers show that the second request reused the table made by the first.
        EXPECT_EQ(first.Get(), second.Get());
    }
}
} // namespace
