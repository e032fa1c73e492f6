// Machine-wide registration through the DLL's exports and Wine's regsvr32.
// Nothing in this program may turn per-user registration on: it would stay
// on for the DLL in this process. Per-user cases run in regsvr32 processes or
// in the per-user test program.

#include "RegistryDump.h"
#include "ServerRegistration.h"
#include "platform/Raii.h"
#include "identifiers/Identifiers.h"
#include "server/registration/ModulePath.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace
{
// One loaded copy of the built DLL serves the whole suite, while RemoveRegistration() runs on both
// sides of each test. A test that stops at a failed ASSERT therefore leaves no keys behind for the
// next one to trip over.
class MachineRegistrationTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        dll = std::make_unique<LoadedServer>(LoadedServer::BuiltPath());
    }
    static void TearDownTestSuite() { dll.reset(); }
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body but still run TearDown(), so
        // no test calls into a DLL that did not load.
        ASSERT_TRUE(dll->Loaded());
        RemoveRegistration();
    }
    void TearDown() override { RemoveRegistration(); }

    static std::wstring ClassKey() { return L"Software\\Classes\\CLSID\\" + ClassIdText(); }
    static std::wstring ProgIdKey()
    {
        return std::wstring(L"Software\\Classes\\") + LumoDesktopIntegrationProgId;
    }
    static std::wstring AppIdKey() { return L"Software\\Classes\\AppID\\" + AppIdText(); }
    static std::wstring AppIdDllKey() { return L"Software\\Classes\\AppID\\RiVudezer.DLL"; }

    static std::unique_ptr<LoadedServer> dll;
};

std::unique_ptr<LoadedServer> MachineRegistrationTest::dll;

// Compares ordinally and without letter case. Nothing is normalized: two spellings of one file
// that differ in separators or short names count as different.
bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST_F(MachineRegistrationTest, RegisterWritesBothScriptsTheTypeLibraryAndTheProxyStub)
{
    ASSERT_EQ(dll->Register(), S_OK);
    // The whole list is compared, so a key or value too many fails just as a missing one does.
    EXPECT_EQ(DumpScriptKeys(MachineClasses), ExpectedScriptKeys(dll->Path()));
    EXPECT_EQ(DumpScriptKeys(UserClasses), Lines{});
    // The type library path may differ in letter case from the module path; the InprocServer32
    // value below must match it exactly.
    EXPECT_TRUE(SamePath(RegisteredTypeLibraryPath(), dll->Path())) << RegisteredTypeLibraryPath();
    EXPECT_TRUE(ProxyStubRegistered(MachineClasses));
    // The value the companion link reads back to find the module's folder.
    EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT,
                                 L"CLSID\\" + ClassIdText() + L"\\InprocServer32", L""),
              dll->Path());
}

TEST_F(MachineRegistrationTest, UnregisterLeavesOnlyAppIdAndClsid)
{
    ASSERT_EQ(dll->Register(), S_OK);
    ASSERT_EQ(dll->Unregister(), S_OK);
    EXPECT_EQ(DumpScriptKeys(MachineClasses), Lines{});
    // AppID and CLSID hold the entries of other software too, so unregistration must not take them
    // along. The empty dump above does not show whether they exist, hence the separate checks.
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\AppID"));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID"));
    EXPECT_EQ(RegisteredTypeLibraryPath(), L"");
    EXPECT_FALSE(ProxyStubRegistered(MachineClasses));
}

TEST_F(MachineRegistrationTest, UnregisterKeepsKeysUnderWhichOthersAddedSubkeys)
{
    ASSERT_EQ(dll->Register(), S_OK);
    // A null value name creates the subkey without any value, which is why it shows up below as a
    // bare line ending in \Theirs.
    for (const std::wstring& key : {ClassKey(), ProgIdKey(), AppIdDllKey()})
        WriteRegistryString(HKEY_LOCAL_MACHINE, key + L"\\Theirs", nullptr, L"");
    ASSERT_EQ(dll->Unregister(), S_OK);
    // AppIdKey() got no foreign subkey, so its absence from the expected lines is part of the
    // check: the script still removes the keys it can.
    const std::wstring classKey = L"CLSID\\" + ClassIdText();
    const std::wstring progId = LumoDesktopIntegrationProgId;
    // Their keys stay, and with them the keys above; only the listed values
    // and the keys that became empty are gone.
    EXPECT_EQ(DumpScriptKeys(MachineClasses),
              (Lines{L"AppID\\RiVudezer.DLL", L"AppID\\RiVudezer.DLL\\Theirs",
                     classKey + L" = " + progId, classKey + L"\\Theirs",
                     progId + L" = " + LumoDesktopIntegrationDescription, progId + L"\\Theirs"}));
}

TEST_F(MachineRegistrationTest, RegisteringAgainRebuildsOnlyTheClassKey)
{
    ASSERT_EQ(dll->Register(), S_OK);
    // The text of each planted value tells its expected fate: whatever sits in or below the class
    // key is "gone", whatever sits in the other three keys is "kept".
    WriteRegistryString(HKEY_LOCAL_MACHINE, ClassKey() + L"\\Theirs", L"", L"gone");
    WriteRegistryString(HKEY_LOCAL_MACHINE, ClassKey(), L"Theirs", L"gone");
    WriteRegistryString(HKEY_LOCAL_MACHINE, ProgIdKey(), L"Theirs", L"kept");
    WriteRegistryString(HKEY_LOCAL_MACHINE, AppIdKey(), L"Theirs", L"kept");
    WriteRegistryString(HKEY_LOCAL_MACHINE, AppIdDllKey(), L"Theirs", L"kept");
    // There is no Unregister() in between, as this is about registering over an existing
    // registration.
    ASSERT_EQ(dll->Register(), S_OK);
    Lines expected = ExpectedScriptKeys(dll->Path());
    expected.push_back(L"AppID\\" + AppIdText() + L" [Theirs] = kept");
    expected.push_back(L"AppID\\RiVudezer.DLL [Theirs] = kept");
    expected.push_back(std::wstring(LumoDesktopIntegrationProgId) + L" [Theirs] = kept");
    // The dump is sorted and the lists are compared element by element, so the appended lines have
    // to move to their sorted places.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(DumpScriptKeys(MachineClasses), expected);
}

// Only the whole word "user" switches to per-user registration; all of these
// register machine-wide.
TEST_F(MachineRegistrationTest, DllInstallWithoutTheWordUserRegistersMachineWide)
{
    // The cast gives the list a single element type; a plain nullptr beside string literals would
    // not deduce. The words cover no text, a longer word, a leading blank, a shortened word and an
    // unrelated one.
    for (const wchar_t* commandLine : {static_cast<const wchar_t*>(nullptr), L"", L"user2",
                                       L" user", L"users", L"use", L"machine"})
    {
        SCOPED_TRACE(commandLine != nullptr ? commandLine : L"(null)");
        ASSERT_EQ(dll->Install(TRUE, commandLine), S_OK);
        EXPECT_EQ(DumpScriptKeys(MachineClasses), ExpectedScriptKeys(dll->Path()));
        EXPECT_EQ(DumpScriptKeys(UserClasses), Lines{});
        // Removing with the same command line checks that it is read alike in both directions, and
        // leaves the registry empty for the next word.
        ASSERT_EQ(dll->Install(FALSE, commandLine), S_OK);
        EXPECT_EQ(DumpScriptKeys(MachineClasses), Lines{});
    }
}

// The failing paths are checked with the long module paths below.
TEST_F(MachineRegistrationTest, ThreadLocaleIsRestored)
{
    // The thread is put on a chosen locale first, so a call that switched it and did not switch
    // back shows up in GetThreadLocale().
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    ASSERT_TRUE(SetThreadLocale(german));
    // EXPECT instead of ASSERT from here on, so that a failure still reaches the line that resets
    // the thread's locale.
    EXPECT_EQ(dll->Register(), S_OK);
    EXPECT_EQ(GetThreadLocale(), german);
    EXPECT_EQ(dll->Unregister(), S_OK);
    EXPECT_EQ(GetThreadLocale(), german);
    SetThreadLocale(LOCALE_USER_DEFAULT);
}

TEST_F(MachineRegistrationTest, Regsvr32RegistersAndUnregisters)
{
    ASSERT_EQ(RunRegsvr32(L"/s", dll->Path()), 0);
    EXPECT_EQ(DumpScriptKeys(MachineClasses), ExpectedScriptKeys(dll->Path()));
    EXPECT_EQ(DumpScriptKeys(UserClasses), Lines{});
    EXPECT_TRUE(SamePath(RegisteredTypeLibraryPath(), dll->Path()));
    // regsvr32 of this program's bitness (the 32-bit one for a 32-bit
    // build) registered the class in this bitness's view alone.
    EXPECT_EQ(ServerPathInOtherView(MachineClasses), L"");
    ASSERT_EQ(RunRegsvr32(L"/s /u", dll->Path()), 0);
    EXPECT_EQ(DumpScriptKeys(MachineClasses), Lines{});
    EXPECT_EQ(RegisteredTypeLibraryPath(), L"");
}

// Each regsvr32 is a process of its own, so each spelling starts with
// per-user registration off.
TEST_F(MachineRegistrationTest, Regsvr32PerUserInAnyLetterCase)
{
    for (const wchar_t* word : {L"user", L"USER", L"User"})
    {
        SCOPED_TRACE(word);
        // With /n regsvr32 does not call DllRegisterServer, and /i passes the word after the colon
        // to DllInstall, so per-user registration is reached through DllInstall alone.
        ASSERT_EQ(RunRegsvr32(std::wstring(L"/s /n /i:") + word, dll->Path()), 0);
        EXPECT_EQ(DumpScriptKeys(UserClasses), ExpectedScriptKeys(dll->Path()));
        EXPECT_EQ(ExistingRegistrationKeys(MachineClasses), Lines{});
        EXPECT_TRUE(SamePath(TypeLibraryPathUnder(UserClasses), dll->Path()));
        ASSERT_EQ(RunRegsvr32(std::wstring(L"/s /u /n /i:") + word, dll->Path()), 0);
        EXPECT_EQ(ExistingRegistrationKeys(UserClasses), Lines{});
        // Checked again after removal, as a per-user uninstall must leave the machine-wide side
        // alone as well.
        EXPECT_EQ(ExistingRegistrationKeys(MachineClasses), Lines{});
    }
}

// Quotes are doubled only inside the script text, and a percent sign in the
// path is not taken for a replacement.
TEST_F(MachineRegistrationTest, APathWithQuotesOrPercentSignsIsRegisteredUnchanged)
{
    // The first name holds four single quotes, so the script text needs eight to give back four.
    // The second holds %APPID%, which would turn into the id if the path were scanned for
    // replacements. The third consists of quotes alone.
    for (const wchar_t* folder : {L"O'Brien's 'files'", L"100% %APPID% sure", L"''"})
    {
        SCOPED_TRACE(folder);
        // The copy is a module with a path of its own, and the expected lines are built from that
        // path, not from the shared dll's.
        LoadedServer copy(CopyServerTo(MakeScratchDir(L"quote") + folder));
        ASSERT_TRUE(copy.Loaded());
        ASSERT_EQ(copy.Register(), S_OK);
        EXPECT_EQ(DumpScriptKeys(MachineClasses), ExpectedScriptKeys(copy.Path()));
        EXPECT_TRUE(SamePath(RegisteredTypeLibraryPath(), copy.Path()))
            << RegisteredTypeLibraryPath();
        ASSERT_EQ(copy.Unregister(), S_OK);
        EXPECT_EQ(DumpScriptKeys(MachineClasses), Lines{});
    }
}

// A folder whose copy of the DLL has a path of exactly length characters.
std::wstring FolderForPathLength(const wchar_t* name, size_t length)
{
    std::wstring folder = MakeScratchDir(name);
    folder.pop_back();
    const size_t fileLength = (L"\\" + std::wstring(ServerDllFileName)).size();
    while (folder.size() + fileLength < length)
    {
        size_t segment = std::min<size_t>(100, length - fileLength - folder.size() - 1);
        if (segment == 0)
            segment = 1;
        folder += L"\\" + std::wstring(segment, L'd');
    }
    return folder;
}

TEST_F(MachineRegistrationTest, APathOf259CharactersStillFits)
{
    LoadedServer copy(CopyServerTo(FolderForPathLength(L"fits", 259)));
    // Checked first because the loop can only lengthen: a scratch folder that is too long to begin
    // with would make the test say nothing about the limit.
    ASSERT_EQ(copy.Path().size(), 259u);
    ASSERT_TRUE(copy.Loaded());
    // With its terminating null the path takes 260 characters, exactly MAX_PATH.
    ASSERT_EQ(copy.Register(), S_OK);
    EXPECT_EQ(DumpScriptKeys(MachineClasses), ExpectedScriptKeys(copy.Path()));
    ASSERT_EQ(copy.Unregister(), S_OK);
}

TEST_F(MachineRegistrationTest, APathOf260CharactersOrMoreWritesNothing)
{
    const LCID german = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
    // 260 is the first length whose terminating null no longer fits into MAX_PATH characters; 261
    // and 400 lie beyond that edge.
    for (size_t length : {260u, 261u, 400u})
    {
        SCOPED_TRACE(length);
        LoadedServer copy(CopyServerTo(FolderForPathLength(L"long", length)));
        ASSERT_EQ(copy.Path().size(), length);
        ASSERT_TRUE(copy.Loaded());
        ASSERT_TRUE(SetThreadLocale(german));
        // The error must come before the first write. Register() has no undo of its own for the
        // AppID script, so the empty dumps below show that nothing was written at all.
        EXPECT_EQ(copy.Register(), E_MODULE_PATH_TOO_LONG);
        EXPECT_EQ(GetThreadLocale(), german);
        EXPECT_EQ(copy.Install(TRUE, nullptr), E_MODULE_PATH_TOO_LONG);
        EXPECT_EQ(DumpScriptKeys(MachineClasses), Lines{});
        EXPECT_EQ(DumpScriptKeys(UserClasses), Lines{});
        EXPECT_EQ(RegisteredTypeLibraryPath(), L"");
    }
    SetThreadLocale(LOCALE_USER_DEFAULT);
}

// A volatile key cannot hold persistent subkeys, so the real registry refuses
// what registration would write under one.
void BlockWithVolatileKey(const std::wstring& path)
{
    // Only the handle is closed on return. The volatile key itself stays, so the caller has to
    // remove it.
    UniqueKey blocker;
    // A failed ASSERT leaves just this helper, not the test. The key must not exist yet, as
    // RegCreateKeyExW opens an existing key and ignores the volatile option.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + path).c_str(), 0,
                              nullptr, REG_OPTION_VOLATILE, KEY_WRITE, nullptr, blocker.Put(),
                              nullptr),
              ERROR_SUCCESS);
}

TEST_F(MachineRegistrationTest, DllInstallUndoesAFailedRegistration)
{
    // Sorted as the dump sorts them.
    const Lines appIdKeys{L"AppID\\RiVudezer.DLL", L"AppID\\RiVudezer.DLL [AppID] = " + AppIdText(),
                          L"AppID\\" + AppIdText() + L" = RiVudezer"};
    struct Case
    {
        const char* label;
        // Path of the key to block, relative to Software\Classes.
        std::wstring blocked;
        // What DllRegisterServer alone leaves behind.
        Lines leftByRegister;
    };
    const Case cases[] = {
        // The class script fails and undoes its own block; the AppID script
        // stays.
        {"ClassScript", LumoDesktopIntegrationProgId, appIdKeys},
        // Both scripts are in when the type library fails.
        {"TypeLibrary", L"TypeLib\\" + GuidText(LIBID_RiVudezerLib),
         ExpectedScriptKeys(dll->Path())},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        BlockWithVolatileKey(c.blocked);
        // The code is kept for the comparison with Install() below, which must report the same
        // failure and not the outcome of its undo.
        const HRESULT failure = dll->Register();
        EXPECT_TRUE(FAILED(failure)) << std::hex << failure;
        EXPECT_EQ(DumpScriptKeys(MachineClasses), c.leftByRegister);
        // The first half leaves keys behind, so everything goes, the blocker included, before the
        // same failure is set up again for DllInstall.
        RemoveRegistration();
        RemoveRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + c.blocked);

        BlockWithVolatileKey(c.blocked);
        EXPECT_EQ(dll->Install(TRUE, nullptr), failure);
        // Where DllRegisterServer alone left c.leftByRegister, DllInstall has to take back the
        // scripts that had succeeded too.
        EXPECT_EQ(DumpScriptKeys(MachineClasses), Lines{});
        EXPECT_EQ(RegisteredTypeLibraryPath(), L"");
        RemoveRegistration();
        // A blocker left in place would make the next case fail at the wrong step.
        RemoveRegistryTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + c.blocked);
    }
}
} // namespace
