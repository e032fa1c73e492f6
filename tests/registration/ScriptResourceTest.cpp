// The registrar running the scripts stored in the built DLL, into a private
// test key that stands for the classes root, and the resources themselves.

#include "RegistryDump.h"
#include "identifiers/Identifiers.h"
#include "server/registration/Registrar.h"
#include "platform/Raii.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::wstring>;

// The key lies under HKEY_CURRENT_USER, so writing it needs no administrator rights. SetUp and
// TearDown delete it with all it holds, so nothing else may be kept there.
const wchar_t* const TestRoot = L"Software\\RiVudezerTests\\ScriptResources";

std::wstring ServerPath()
{
    return BinDir() + ServerDllFileName;
}

class ScriptResourceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The tests compare the whole tree with an exact list, so a key left by an interrupted run
        // would fail them.
        RemoveRegistryTree(HKEY_CURRENT_USER, TestRoot);
        registrar.AddReplacement(L"APPID", RiVudezerAppIdText);
        // The apostrophe is doubled here because a pair inside a script's quoted string stands for
        // one: TheClassScript expects C:\It's\RiVudezer.dll in the registry.
        registrar.AddReplacement(L"Module", L"C:\\It''s\\RiVudezer.dll");
        registrar.AddReplacement(L"Module_Raw", L"C:\\It''s\\RiVudezer.dll");
    }
    void TearDown() override { RemoveRegistryTree(HKEY_CURRENT_USER, TestRoot); }

    Lines Dump() const { return DumpRegistryTree(HKEY_CURRENT_USER, TestRoot); }

    // GoogleTest builds a new fixture object for each test, so the replacements added in SetUp do
    // not pile up from one test to the next.
    CRegistrar registrar{{HKEY_CURRENT_USER, TestRoot}};
};

TEST_F(ScriptResourceTest, TheAppIdScript)
{
    ASSERT_EQ(registrar.RunScriptResource(ServerPath().c_str(), 101, ScriptAction::Register), S_OK);
    const std::wstring appId = RiVudezerAppIdText;
    EXPECT_EQ(Dump(),
              (Lines{L"AppID", L"AppID\\RiVudezer.DLL", L"AppID\\RiVudezer.DLL [AppID] = " + appId,
                     L"AppID\\" + appId + L" = RiVudezer"}));
    ASSERT_EQ(registrar.RunScriptResource(ServerPath().c_str(), 101, ScriptAction::Unregister),
              S_OK);
    // Unregistering takes away the script's own keys but leaves the AppID parent, which in the
    // real classes root is shared with other programs.
    EXPECT_EQ(Dump(), Lines{L"AppID"});
}

// The class identifier stands in the script literally; it must be the one
// the module serves.
TEST_F(ScriptResourceTest, TheClassScript)
{
    ASSERT_EQ(registrar.RunScriptResource(ServerPath().c_str(), 102, ScriptAction::Register), S_OK);
    const std::wstring classKey = std::wstring(L"CLSID\\") + LumoDesktopIntegrationClsidText;
    const std::wstring progId = LumoDesktopIntegrationProgId;
    // The dump is sorted and the comparison is by position, so these lines must stand in sorted
    // order; a ProgID that sorted before CLSID would need its lines moved up.
    EXPECT_EQ(Dump(), (Lines{L"CLSID", classKey + L" = " + progId,
                             classKey + L"\\InprocServer32 = C:\\It's\\RiVudezer.dll",
                             classKey + L"\\InprocServer32 [ThreadingModel] = Apartment",
                             classKey + L"\\ProgID = " + progId,
                             progId + L" = " + LumoDesktopIntegrationDescription,
                             progId + L"\\CLSID = " + LumoDesktopIntegrationClsidText}));
    ASSERT_EQ(registrar.RunScriptResource(ServerPath().c_str(), 102, ScriptAction::Unregister),
              S_OK);
    // The ProgID key is gone entirely, being the script's own, while the shared CLSID parent
    // stays.
    EXPECT_EQ(Dump(), Lines{L"CLSID"});
}

TEST_F(ScriptResourceTest, AScriptThatCannotBeFoundWritesNothing)
{
    const std::wstring missingModule = MakeScratchDir(L"no-module") + ServerDllFileName;
    struct Case
    {
        const char* label;
        std::wstring module;
        UINT id;
    };
    for (const Case& c : {Case{"NoSuchResource", ServerPath(), 103},
                          Case{"NotAScriptButTheTypeLibrary", ServerPath(), 1},
                          Case{"NoSuchModule", missingModule, 101}})
    {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(
            FAILED(registrar.RunScriptResource(c.module.c_str(), c.id, ScriptAction::Register)));
        EXPECT_EQ(Dump(), Lines{});
    }
}

TEST(ServerResourcesTest, ScriptsAndTypeLibraryAreInUsEnglish)
{
    // Loading as a data file maps the DLL without running its entry point or resolving its
    // imports, which is enough to look up resources.
    const UniqueLibrary module(
        LoadLibraryExW(ServerPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module);
    const WORD usEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    EXPECT_NE(FindResourceExW(module.Get(), L"REGISTRY", MAKEINTRESOURCEW(101), usEnglish),
              nullptr);
    EXPECT_NE(FindResourceExW(module.Get(), L"REGISTRY", MAKEINTRESOURCEW(102), usEnglish),
              nullptr);
    EXPECT_NE(FindResourceExW(module.Get(), L"TYPELIB", MAKEINTRESOURCEW(1), usEnglish), nullptr);
}
} // namespace
