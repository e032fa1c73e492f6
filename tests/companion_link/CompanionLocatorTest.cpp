#include "LinkFixture.h"

#include <optional>

// Where the companion is looked for, and how a running one is recognised.

namespace
{
struct RegisteredValue
{
    const char* what;
    // No key at all when false.
    bool keyExists;
    // No default value when false.
    bool valueExists;
    DWORD type;
    std::vector<BYTE> data;
    // Expected companionPath; none when the registration gives no full folder.
    std::optional<std::wstring> companionPath;
};

std::vector<RegisteredValue> RegisteredValues()
{
    auto text = [](const std::wstring& value) { return TextBytes(value + L'\0'); };
    // 1023 units and the terminating zero fill the 2048 bytes exactly.
    const std::wstring longFolder = L"C:\\" + std::wstring(1006, L'f') + L"\\";
    const std::wstring longest = longFolder + L"RiVudezer.dll";
    return {
        {"a registered module path", true, true, REG_SZ, text(L"C:\\Apps\\Tool\\RiVudezer.dll"),
         L"C:\\Apps\\Tool\\RaVedozud.exe"},
        {"a value without a backslash", true, true, REG_SZ, text(L"RiVudezer.dll"), std::nullopt},
        {"a relative folder", true, true, REG_SZ, text(L"Tool\\RiVudezer.dll"), std::nullopt},
        {"a folder rooted without a drive", true, true, REG_SZ, text(L"\\Tool\\RiVudezer.dll"),
         std::nullopt},
        {"a folder relative to a drive's current one", true, true, REG_SZ,
         text(L"C:Tool\\RiVudezer.dll"), std::nullopt},
        {"a share's folder", true, true, REG_SZ, text(L"\\\\server\\share\\Tool\\RiVudezer.dll"),
         L"\\\\server\\share\\Tool\\RaVedozud.exe"},
        {"a share's root", true, true, REG_SZ, text(L"\\\\server\\share\\RiVudezer.dll"),
         L"\\\\server\\share\\RaVedozud.exe"},
        {"a server without a share", true, true, REG_SZ, text(L"\\\\server\\RiVudezer.dll"),
         std::nullopt},
        {"an empty server name", true, true, REG_SZ, text(L"\\\\\\share\\RiVudezer.dll"),
         std::nullopt},
        {"a device path", true, true, REG_SZ, text(L"\\\\.\\C:\\Tool\\RiVudezer.dll"),
         std::nullopt},
        {"a path without the usual checks", true, true, REG_SZ,
         text(L"\\\\?\\C:\\Tool\\RiVudezer.dll"), std::nullopt},
        {"an object namespace path", true, true, REG_SZ, text(L"\\??\\C:\\Tool\\RiVudezer.dll"),
         std::nullopt},
        {"a drive's root", true, true, REG_SZ, text(L"d:\\RiVudezer.dll"), L"d:\\RaVedozud.exe"},
        {"a value that ends in a backslash", true, true, REG_SZ, text(L"C:\\Apps\\Tool\\"),
         L"C:\\Apps\\Tool\\RaVedozud.exe"},
        {"an expandable value is taken as stored", true, true, REG_EXPAND_SZ,
         text(L"C:\\%AppFolder%\\Tool\\RiVudezer.dll"), L"C:\\%AppFolder%\\Tool\\RaVedozud.exe"},
        {"an expandable value that starts with a reference", true, true, REG_EXPAND_SZ,
         text(L"%ProgramFiles%\\Tool\\RiVudezer.dll"), std::nullopt},
        {"an empty value", true, true, REG_SZ, {}, std::nullopt},
        {"a value without its terminating zero", true, true, REG_SZ,
         TextBytes(L"C:\\Apps\\Tool\\RiVudezer.dll"), L"C:\\Apps\\Tool\\RaVedozud.exe"},
        {"a value of 1023 characters", true, true, REG_SZ, text(longest),
         longFolder + L"RaVedozud.exe"},
        {"a value of 1024 characters", true, true, REG_SZ, text(longest + L"x"), std::nullopt},
        {"a value that is not text", true, true, REG_DWORD, {1, 2, 3, 4}, std::nullopt},
        {"no default value", true, false, REG_SZ, {}, std::nullopt},
        {"no registration", false, false, REG_SZ, {}, std::nullopt},
    };
}

std::wstring PathOrNone(const CoTaskString& path)
{
    return path ? std::wstring(path.Get()) : L"(none)";
}
} // namespace

TEST_F(LinkFixture, CompanionPathFollowsTheRegisteredModule)
{
    // A companion already runs and outlives every link, so no set-up below
    // starts one from the made-up folders.
    OwnedProcess running = OwnedProcess::Start(
        L"\"" + InstallCompanionCopy(Folder(L"running"), CompanionFileName, {}) +
        L"\" --ignore-unload 1 --lifetime-ms 60000 --ready \"" + scratch + L"ready.txt\"");
    ASSERT_TRUE(running);
    ASSERT_TRUE(WaitForLine(scratch + L"ready.txt", 10000));

    for (const RegisteredValue& value : RegisteredValues())
    {
        SCOPED_TRACE(value.what);
        ASSERT_TRUE(IsCompanionRunning());
        if (!value.keyExists)
            registration.RemoveKey();
        else if (!value.valueExists)
        {
            registration.SetPath(L"C:\\placeholder.dll");
            registration.RemoveValue();
        }
        else
            registration.SetValue(value.type, value.data);

        OpenLinkNow();
        EXPECT_TRUE(TheLinkState().linkOpen.load());
        EXPECT_NE(TheLinkState().channel.get(), nullptr);
        EXPECT_EQ(PathOrNone(TheLinkState().companionPath),
                  value.companionPath ? *value.companionPath : L"(none)");

        CloseCompanionLink();
        EXPECT_FALSE(TheLinkState().linkOpen.load());
        EXPECT_EQ(TheLinkState().channel.get(), nullptr);
        EXPECT_FALSE(TheLinkState().companionPath);
    }
}

TEST_F(LinkFixture, RunningCompanionIsFoundByItsFileNameInAnyCase)
{
    struct Executable
    {
        const wchar_t* name;
        bool isCompanion;
    };
    const Executable executables[] = {
        {L"RaVedozud.exe", true},   {L"RAVEDOZUD.EXE", true},   {L"ravedozud.exe", true},
        {L"RaVedozud2.exe", false}, {L"xRaVedozud.exe", false},
    };
    int folder = 0;
    for (const Executable& executable : executables)
    {
        std::string what(executable.name, executable.name + wcslen(executable.name));
        SCOPED_TRACE(what);
        ASSERT_FALSE(IsCompanionRunning()) << "a companion from elsewhere runs";

        // Names that differ in case only would be one file in one folder.
        const std::wstring dir = Folder(L"name" + std::to_wstring(folder++));
        OwnedProcess process =
            OwnedProcess::Start(L"\"" + InstallCompanionCopy(dir, executable.name, {}) +
                                L"\" --lifetime-ms 60000 --ready \"" + dir + L"ready.txt\"");
        ASSERT_TRUE(process);
        ASSERT_TRUE(WaitForLine(dir + L"ready.txt", 10000));

        EXPECT_EQ(IsCompanionRunning(), executable.isCompanion);

        process.End();
        EXPECT_FALSE(IsCompanionRunning());
    }
}

// A registration that does not name its folder in full starts nothing, though
// programs of the companion's name lie where the shell would look for one:
// the current folder, a folder below it, and the program's own folder.
TEST_F(LinkFixture, OnlyAFullFolderStartsTheCompanion)
{
    ASSERT_FALSE(IsCompanionRunning()) << "a companion from elsewhere runs";
    const std::wstring current = Folder(L"current");
    const std::wstring below = Folder(L"current\\Tool");
    for (const std::wstring& dir : {current, below})
        InstallCompanionCopy(dir, CompanionFileName,
                             {L"--pid " + dir + L"pid.txt", L"--lifetime-ms 60000"});

    wchar_t saved[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
    struct RestoreCurrentFolder
    {
        const wchar_t* folder;
        ~RestoreCurrentFolder() { SetCurrentDirectoryW(folder); }
    } restore{saved};

    const wchar_t* const partial[] = {L"", L"RiVudezer.dll", L"Tool\\RiVudezer.dll",
                                      L"C:Tool\\RiVudezer.dll", L".\\RiVudezer.dll"};
    for (const wchar_t* value : partial)
    {
        SCOPED_TRACE(testing::PrintToString(value));
        registration.SetPath(value);
        OpenLinkNow();
        EXPECT_TRUE(TheLinkState().linkOpen.load());
        EXPECT_NE(TheLinkState().channel.get(), nullptr);
        EXPECT_FALSE(TheLinkState().companionPath);
        CloseCompanionLink();
    }
    // A start takes a moment to show; one that never comes cannot be waited
    // for, so this is a generous look rather than a bound.
    const bool started = WaitUntil([] { return IsCompanionRunning(); }, 3000);
    EXPECT_FALSE(started) << "a companion was started from a partial path";
    if (started)
        EndProcessesUnder(BinDir() + CompanionFileName);

    // The same folder named in full does start it, so the look above would
    // have seen a start.
    registration.SetPath(current + L"RiVudezer.dll");
    OpenLinkNow();
    OwnedProcess companion = OwnedProcess::FromPidFile(current + L"pid.txt", 15000);
    EXPECT_TRUE(companion) << "the companion was not started from its full path";
    EXPECT_EQ(ReadTextFile(below + L"pid.txt"), L"");
}

// The search remembers where it found the companion, and a companion that
// has since been started again under a new process identifier is found from
// the process listing; one that has gone is forgotten.
TEST_F(LinkFixture, SearchFollowsTheCompanionToANewProcessIdentifier)
{
    ASSERT_FALSE(IsCompanionRunning()) << "a companion from elsewhere runs";
    EXPECT_EQ(TheLinkState().lastCompanionProcessId.load(), 0u);
    // A program of another name runs beside it all along, and is never taken
    // for it.
    const std::wstring otherDir = Folder(L"other");
    OwnedProcess other =
        OwnedProcess::Start(L"\"" + InstallCompanionCopy(otherDir, L"Other.exe", {}) +
                            L"\" --lifetime-ms 60000 --ready \"" + otherDir + L"ready.txt\"");
    ASSERT_TRUE(other);
    ASSERT_TRUE(WaitForLine(otherDir + L"ready.txt", 10000));

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        const std::wstring dir = Folder(L"run" + std::to_wstring(run));
        OwnedProcess companion = OwnedProcess::Start(
            L"\"" + InstallCompanionCopy(dir, CompanionFileName, {}) + L"\" --lifetime-ms 60000 " +
            L"--pid \"" + dir + L"pid.txt\" --ready \"" + dir + L"ready.txt\"");
        ASSERT_TRUE(companion);
        ASSERT_TRUE(WaitForLine(dir + L"ready.txt", 10000));
        ASSERT_TRUE(WaitForLine(dir + L"pid.txt", 10000));
        const DWORD pid = static_cast<DWORD>(std::stoul(ReadTextFile(dir + L"pid.txt")));

        EXPECT_TRUE(IsCompanionRunning());
        EXPECT_EQ(TheLinkState().lastCompanionProcessId.load(), pid);
        // Asked again, the one found last time answers.
        EXPECT_TRUE(IsCompanionRunning());
        EXPECT_EQ(TheLinkState().lastCompanionProcessId.load(), pid);

        companion.End();
        EXPECT_FALSE(IsCompanionRunning());
        EXPECT_EQ(TheLinkState().lastCompanionProcessId.load(), 0u);
    }
}
