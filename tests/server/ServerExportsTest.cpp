// RiVudezer.dll through its exports, the way a host uses it: load it, ask for
// the class object, create handlers, query them, ask whether it may unload.

#include "support/OuterObject.h"
#include "platform/Raii.h"
#include "identifiers/Identifiers.h"
#include "support/LoadedServer.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <memory>
#include <string>

namespace
{
// One DLL and one apartment serve the whole suite, so the DLL's count of holders carries over from
// test to test. The checks before and after each body therefore require it to be back at "may
// unload", which pins a leaked reference on the test that left it.
class ServerDll : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // The apartment is entered first because the tests create and use COM objects on this
        // thread. If entering fails, the assertion returns and no DLL is loaded.
        apartment = std::make_unique<ComApartment>();
        ASSERT_TRUE(apartment->Entered());
        server = std::make_unique<LoadedServer>(LoadedServer::BuiltPath());
        ASSERT_TRUE(server->Loaded());
    }
    static void TearDownTestSuite()
    {
        // Reverse order of the set-up: the server object is destroyed while the thread is still in
        // its apartment.
        server.reset();
        apartment.reset();
    }

    void SetUp() override
    {
        // A fatal failure here skips the test body, whose S_OK and S_FALSE checks would mean
        // nothing if the count started off wrong.
        ASSERT_EQ(server->CanUnloadNow(), S_OK) << "a test left a lock behind";
    }
    // Runs after the body's local pointers are destroyed, so only references that outlive the body
    // make it fail.
    void TearDown() override { EXPECT_EQ(server->CanUnloadNow(), S_OK) << "this test left a lock"; }

    static ComPtr<IClassFactory> Factory()
    {
        ComPtr<IClassFactory> factory;
        // EXPECT rather than ASSERT, since ASSERT works only in functions returning void. After a
        // failure the returned pointer may be empty.
        EXPECT_EQ(server->GetClassObject(CLSID_LumoDesktopIntegration, IID_IClassFactory,
                                         factory.PutVoid()),
                  S_OK);
        return factory;
    }

    static ComPtr<IContextMenu> CreateHandler()
    {
        ComPtr<IContextMenu> menu;
        // The temporary factory is released at the end of this statement, so afterwards the
        // handler alone holds the DLL.
        EXPECT_EQ(Factory()->CreateInstance(nullptr, IID_IContextMenu, menu.PutVoid()), S_OK);
        return menu;
    }

    static inline std::unique_ptr<ComApartment> apartment;
    static inline std::unique_ptr<LoadedServer> server;
};

TEST_F(ServerDll, HandsOutOneCachedClassFactory)
{
    ComPtr<IClassFactory> first = Factory();
    ComPtr<IClassFactory> second = Factory();
    ASSERT_TRUE(first);
    // Both references are still held here, so equal addresses mean one object and not memory
    // reused after a release.
    EXPECT_EQ(first.Get(), second.Get());

    ComPtr<IUnknown> unknown;
    ASSERT_EQ(server->GetClassObject(CLSID_LumoDesktopIntegration, IID_IUnknown, unknown.PutVoid()),
              S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(first.Get()));
}

TEST_F(ServerDll, ServesNoOtherClass)
{
    // {0D8A63C2-64B5-4F43-A1B3-6A2E9F1C0B7E}: a class no one serves.
    constexpr CLSID stranger = {
        0x0d8a63c2, 0x64b5, 0x4f43, {0xa1, 0xb3, 0x6a, 0x2e, 0x9f, 0x1c, 0x0b, 0x7e}};
    struct Case
    {
        const char* name;
        const CLSID* clsid;
        const IID* iid;
    };
    const Case cases[] = {
        {"unknown class", &stranger, &IID_IClassFactory},
        {"the type library's coclass asdf", &CLSID_asdf_Value, &IID_IClassFactory},
        {"asdf asked for IUnknown", &CLSID_asdf_Value, &IID_IUnknown},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A non-null start value shows that the failing call itself writes null; a variable that
        // began as null would prove nothing.
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(server->GetClassObject(*c.clsid, *c.iid, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(server->GetClassObject(CLSID_LumoDesktopIntegration, IID_IClassFactory, nullptr),
              E_POINTER);

    // The factory does not answer for anything but itself.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(server->GetClassObject(CLSID_LumoDesktopIntegration, IID_IContextMenu, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ServerDll, ProxyStubAnswersForIasdf)
{
    ComPtr<IPSFactoryBuffer> proxyFactory;
    // The interface's own IID is passed as the class id, the usual convention for generated
    // proxy/stub code.
    ASSERT_EQ(server->GetClassObject(IID_Iasdf_Value, IID_IPSFactoryBuffer, proxyFactory.PutVoid()),
              S_OK);
    ASSERT_TRUE(proxyFactory);
    // A live proxy/stub part keeps the DLL, whatever the module's count says.
    EXPECT_EQ(server->CanUnloadNow(), S_FALSE);
    proxyFactory.Reset();
}

TEST_F(ServerDll, HandlerAnswersItsTwoInterfacesAndOneIdentity)
{
    ComPtr<IContextMenu> menu = CreateHandler();
    ComPtr<IShellExtInit> init;
    ASSERT_EQ(menu.As(IID_IShellExtInit, init), S_OK);

    ComPtr<IUnknown> identity;
    ASSERT_EQ(init.As(IID_IUnknown, identity), S_OK);
    // COM only asks that every interface lead to the same IUnknown. This check is stricter: that
    // IUnknown must also have the address of the IContextMenu part.
    EXPECT_EQ(static_cast<void*>(identity.Get()), static_cast<void*>(menu.Get()));

    ComPtr<IContextMenu> again;
    ASSERT_EQ(init.As(IID_IContextMenu, again), S_OK);
    EXPECT_EQ(again.Get(), menu.Get());

    // IContextMenu2 and IContextMenu3 derive from IContextMenu, so answering for the base must not
    // slip into answering for them.
    for (const IID* refused :
         {&IID_IContextMenu2, &IID_IContextMenu3, &IID_IDispatch, &IID_Iasdf_Value})
    {
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(menu->QueryInterface(*refused, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, nullptr), E_POINTER);
}

TEST_F(ServerDll, AggregatesOnlyThroughIUnknown)
{
    ComPtr<IClassFactory> factory = Factory();
    OuterObject outer;

    void* out = reinterpret_cast<void*>(0x1234);
    // An outer object needs the inner object's own IUnknown, the one that does not delegate, so
    // aggregated creation has to refuse any other interface.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IContextMenu, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, nullptr), E_POINTER);

    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, outer.inner.PutVoid()), S_OK);
    // An inner object holding a counted reference on its outer would form a cycle that is never
    // released, so creation must not raise this count.
    EXPECT_EQ(outer.count, 1);

    // The handler's interfaces count on the outer object, not on the inner
    // IUnknown, and answer for the outer identity.
    ComPtr<IContextMenu> menu;
    ASSERT_EQ(outer.inner.As(IID_IContextMenu, menu), S_OK);
    EXPECT_EQ(outer.count, 2);
    // The 2 is the reference in outer.inner plus this one. Had menu been counted on the inner
    // object as well, the result would be 3.
    EXPECT_EQ(outer.inner->AddRef(), 2u);
    EXPECT_EQ(outer.inner->Release(), 1u);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(menu.As(IID_IUnknown, identity), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    identity.Reset();
    menu.Reset();
    // With menu and identity both gone the outer count is back from 2 to 1, so each release
    // reached the outer object too.
    EXPECT_EQ(outer.count, 1);

    // While the aggregate lives the DLL stays.
    factory.Reset();
    // The factory was released first, so S_FALSE can only come from the aggregate.
    EXPECT_EQ(server->CanUnloadNow(), S_FALSE);
    outer.inner.Reset();
}

TEST_F(ServerDll, UnloadWaitsForEveryHolder)
{
    {
        ComPtr<IClassFactory> factory = Factory();
        EXPECT_EQ(server->CanUnloadNow(), S_FALSE) << "a client holds the class factory";
        factory.Reset();
        // The factory the DLL caches for itself must not count as a holder, or the answer would
        // stay S_FALSE for good.
        EXPECT_EQ(server->CanUnloadNow(), S_OK);
    }
    {
        ComPtr<IClassFactory> factory = Factory();
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        factory.Reset();
        EXPECT_EQ(server->CanUnloadNow(), S_FALSE) << "the server is locked";
        // The lock belongs to the server and not to the pointer that set it, so a newly fetched
        // factory can undo it. It has to be undone, or every later test would fail in SetUp.
        ASSERT_EQ(server->GetClassObject(CLSID_LumoDesktopIntegration, IID_IClassFactory,
                                         factory.PutVoid()),
                  S_OK);
        EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    }
    EXPECT_EQ(server->CanUnloadNow(), S_OK);
    {
        ComPtr<IContextMenu> first = CreateHandler();
        ComPtr<IContextMenu> second = CreateHandler();
        EXPECT_EQ(server->CanUnloadNow(), S_FALSE) << "two handlers live";
        first.Reset();
        // The second handler goes at the end of this block, which is what allows S_OK below.
        EXPECT_EQ(server->CanUnloadNow(), S_FALSE) << "one handler lives";
    }
    // Creating and releasing handlers leaves the count where it was.
    EXPECT_EQ(server->CanUnloadNow(), S_OK);
}
// After the host has been told it may unload, the DLL goes away with its
// cached class factory and comes back as new.
TEST(ServerDllUnload, UnloadsAndLoadsAgain)
{
    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    const std::wstring path = LoadedServer::BuiltPath();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // GetModuleHandleW adds no reference, so the check cannot keep the DLL loaded itself. In
        // round 1 it also proves that round 0 really unloaded the module.
        ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "still loaded by someone";
        LoadedServer dll(path);
        ASSERT_TRUE(dll.Loaded());
        {
            // This inner block releases the handler and the factory before the DLL is unloaded; a
            // Release after that would call into code no longer mapped.
            ComPtr<IClassFactory> factory;
            ASSERT_EQ(dll.GetClassObject(CLSID_LumoDesktopIntegration, IID_IClassFactory,
                                         factory.PutVoid()),
                      S_OK);
            ComPtr<IContextMenu> menu;
            ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, menu.PutVoid()), S_OK);
        }
        ASSERT_EQ(dll.CanUnloadNow(), S_OK);
        // Unloads on purpose: the next round must load it afresh.
        dll.Unload();
    }
    // The loop checks only before loading, so the last unload needs a check of its own.
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}
} // namespace
