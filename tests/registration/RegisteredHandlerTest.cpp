// A handler that COM creates from the registration alone, in an installation
// folder of its own: the companion it starts is the one beside the module the
// registration names.

#include "ServerRegistration.h"
#include "platform/Raii.h"
#include "identifiers/Identifiers.h"
#include "support/CompanionFolder.h"
#include "support/ShellSelection.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <shlobj.h>

namespace
{
TEST(RegisteredHandlerTest, CoCreateInstanceFindsTheModuleAndItsCompanionThroughTheRegistration)
{
    RemoveRegistration();
    {
        const ComApartment apartment;
        ASSERT_TRUE(apartment.Entered());
        CompanionFolder installation(L"registered-installation");
        const std::wstring files = MakeScratchDir(L"registered-installation-files");
        WriteTextFile(files + L"notes.txt", L"x");
        LoadedServer dll(CopyServerTo(installation.Dir().substr(0, installation.Dir().size() - 1)));
        ASSERT_TRUE(dll.Loaded());
        ASSERT_EQ(dll.Register(), S_OK);

        ComPtr<IContextMenu> handler;
        ASSERT_EQ(CoCreateInstance(CLSID_LumoDesktopIntegration, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IContextMenu, handler.PutVoid()),
                  S_OK);
        ComPtr<IShellExtInit> init;
        ASSERT_EQ(handler.As(IID_IShellExtInit, init), S_OK);
        ComPtr<IDataObject> selection = ShellSelection({files + L"notes.txt"});
        ASSERT_TRUE(selection);
        ASSERT_EQ(init->Initialize(nullptr, selection.Get(), nullptr), S_OK);

        // Nobody answers, so the handler gives up after its wait and shows
        // its placeholder; meanwhile it has started the companion.
        UniqueMenu menu(CreatePopupMenu());
        AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
        const HRESULT added = handler->QueryContextMenu(menu.Get(), 0, 100, 0x7FFF, CMF_EXPLORE);
        EXPECT_TRUE(SUCCEEDED(added));
        EXPECT_GT(HRESULT_CODE(added), 0);
        EXPECT_TRUE(installation.WaitUntilRunning(10000));
        EXPECT_NE(installation.Log().find(L"<Command>GetMenu</Command>"), std::wstring::npos);

        init.Reset();
        handler.Reset();
        // Letting go of the DLL closes the link and the companion leaves.
        CoFreeUnusedLibraries();
        installation.WaitUntilStopped(5000);
        EXPECT_EQ(dll.Unregister(), S_OK);
    }
    RemoveRegistration();
}
} // namespace
