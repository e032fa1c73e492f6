// install.cmd and uninstall.cmd run by Wine's cmd against the prefix's
// registry, with the real DLL and regsvr32: what an install writes, that the
// handler is then reachable, and that an uninstall leaves the registry as it
// found it.

#include "support/Installation.h"
#include "RegistrySnapshot.h"

#include "identifiers/Identifiers.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
const std::wstring Clsid = LumoDesktopIntegrationClsidText;
const wchar_t* const ApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

struct Scope
{
    const wchar_t* option;
    HKEY base;
    bool approves;
    bool folders; // the handler on the folders' menu as well
};

std::ostream& operator<<(std::ostream& out, const Scope& scope)
{
    return out << Narrow(scope.option);
}

// Copies the files of folder from (and of its subfolders) into to.
void CopyFolder(const std::wstring& from, const std::wstring& to)
{
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found{};
    const UniqueFind search(FindFirstFileW((from + L"*").c_str(), &found));
    if (!search)
        return;
    do
    {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CopyFolder(from + name + L"\\", to + name + L"\\");
        else
            CopyFileW((from + name).c_str(), (to + name).c_str(), FALSE);
    } while (FindNextFileW(search.Get(), &found));
}

// Whether the build carries the 32-bit DLL (a 64-bit build given one).
bool WithX86Dll()
{
    return GetFileAttributesW((BinDir() + L"RiVudezer32.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
}

class InstallerTest : public testing::TestWithParam<Scope>
{
  protected:
    InstallerTest() : installation(FolderName().c_str())
    {
        StartFromFreshProfile();
        // The 32-bit DLL too, when the build was given one, as the kit holds it.
        for (const wchar_t* file :
             {L"install.cmd", L"uninstall.cmd", L"replacefile.exe", L"RiVudezer32.dll"})
            CopyFileW((BinDir() + file).c_str(), (installation.Dir() + file).c_str(), FALSE);
        // The Windows 11 menu's folder, as the kit holds it.
        CopyFolder(BinDir() + L"Windows11\\", installation.Dir() + L"Windows11\\");
    }

    // A folder of its own for every test, so that a DLL still loaded by an
    // earlier test stays untouched; with blanks and parentheses in its name,
    // as in "Program Files (x86)", which a batch script must quote.
    static std::wstring FolderName()
    {
        static int count = 0;
        return L"RiVudezer kit (" + std::to_wstring(++count) + L")";
    }

    ProgramRun Script(const wchar_t* script, const std::wstring& arguments)
    {
        // cmd /s /c takes everything between the outer quotes as it is.
        return RunProgram(L"cmd.exe /s /c \"\"" + installation.Dir() + script + L"\" " + arguments +
                          L"\"");
    }

    Installation installation;
};
} // namespace

TEST_P(InstallerTest, InstallsAndUninstallsLeavingNothingBehind)
{
    const Scope& scope = GetParam();
    const std::vector<std::wstring> before = RegistryState();

    ProgramRun install = Script(L"install.cmd", scope.option);
    ASSERT_EQ(install.exitCode, 0u) << Narrow(install.output);
    EXPECT_NE(install.output.find(L"install: RiVudezer is registered"), std::wstring::npos);
    const std::wstring classes = L"Software\\Classes\\";
    EXPECT_EQ(ReadString(scope.base, classes + L"*\\shellex\\ContextMenuHandlers\\RiVudezer", L""),
              Clsid);
    EXPECT_EQ(ReadString(scope.base, classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
              installation.Dll());
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, ApprovedKey, Clsid.c_str()),
              scope.approves ? L"RiVudezer" : L"(none)");
    EXPECT_EQ(ReadString(scope.base,
                         classes + L"Directory\\shellex\\ContextMenuHandlers\\RiVudezer", L""),
              scope.folders ? Clsid : L"(none)");
    EXPECT_EQ(install.output.find(L"every file and folder") != std::wstring::npos, scope.folders)
        << Narrow(install.output);
    const bool withX86 = WithX86Dll();
    EXPECT_EQ(install.output.find(L"RiVudezer32.dll is registered") != std::wstring::npos, withX86)
        << Narrow(install.output);
    if (withX86 && scope.base == HKEY_LOCAL_MACHINE)
    {
        // The 32-bit DLL in the 32-bit view, by the 32-bit regsvr32, and
        // approved there. (Wine keeps one view of the user's classes, where
        // the 64-bit registration, made last, is what a per-user install
        // leaves; Windows keeps both.)
        EXPECT_EQ(ReadString32(scope.base, classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
                  installation.Dir() + L"RiVudezer32.dll");
        EXPECT_EQ(ReadString32(HKEY_LOCAL_MACHINE, ApprovedKey, Clsid.c_str()), L"RiVudezer");
    }
    if (scope.base == HKEY_LOCAL_MACHINE)
    {
        // The handler is reachable the way Explorer reaches it. (Wine's
        // HKEY_CLASSES_ROOT shows machine classes only, so a per-user
        // install cannot be activated here; on Windows it can.)
        {
            const ComApartment apartment;
            ComPtr<IContextMenu> handler;
            EXPECT_EQ(CoCreateInstance(CLSID_LumoDesktopIntegration, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IContextMenu, handler.PutVoid()),
                      S_OK);
            handler.Reset();
            CoFreeUnusedLibrariesEx(0, 0);
        }
    }

    ProgramRun uninstall = Script(L"uninstall.cmd", scope.option);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    ExpectSameState(before, RegistryState());
    EXPECT_EQ(ReadString32(scope.base, classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
              L"(none)");
    EXPECT_EQ(ReadString32(HKEY_LOCAL_MACHINE, ApprovedKey, Clsid.c_str()), L"(none)");
}

TEST_P(InstallerTest, KeepsOtherHandlersOfTheFileClass)
{
    const Scope& scope = GetParam();
    const std::wstring handlers = L"Software\\Classes\\*\\shellex\\ContextMenuHandlers";
    UniqueKey other;
    ASSERT_EQ(RegCreateKeyExW(scope.base, (handlers + L"\\AnotherVendor").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, other.Put(), nullptr),
              ERROR_SUCCESS);
    const std::vector<std::wstring> before = RegistryState();

    ASSERT_EQ(Script(L"install.cmd", scope.option).exitCode, 0u);
    ASSERT_EQ(Script(L"uninstall.cmd", scope.option).exitCode, 0u);
    EXPECT_EQ(RegistryState(), before);

    other.Reset();
    RegDeleteKeyW(scope.base, (handlers + L"\\AnotherVendor").c_str());
}

TEST_P(InstallerTest, UninstallStopsTheRunningCompanion)
{
    const Scope& scope = GetParam();
    ASSERT_EQ(Script(L"install.cmd", scope.option).exitCode, 0u);
    UniqueHandle companion;
    {
        std::wstring line = L"\"" + installation.Companion() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        const UniqueHandle thread(process.hThread);
        companion.Reset(process.hProcess);
    }
    for (int i = 0; i < 100 && installation.CompanionLog().find(L"started") == std::wstring::npos;
         ++i)
        Sleep(50);

    EXPECT_EQ(Script(L"uninstall.cmd", scope.option).exitCode, 0u);
    EXPECT_EQ(WaitForSingleObject(companion.Get(), 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(companion.Get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_NE(installation.CompanionLog().find(L"stopped"), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Scopes, InstallerTest,
                         testing::Values(Scope{L"/user", HKEY_CURRENT_USER, false, false},
                                         Scope{L"/machine", HKEY_LOCAL_MACHINE, true, false},
                                         Scope{L"/user /folders", HKEY_CURRENT_USER, false, true},
                                         Scope{L"/folders /machine", HKEY_LOCAL_MACHINE, true,
                                               true}));

// An upgrade with /into while a program has the installed DLL loaded, as
// Explorer has: the held DLL is moved aside and scheduled for deletion at
// the next restart, the new one takes its place, and the output says when it
// is used.
TEST_P(InstallerTest, InstallsIntoAFolderWhoseDllIsHeld)
{
    const Scope& scope = GetParam();
    const std::vector<std::wstring> before = RegistryState();
    const std::wstring target = MakeScratchDir(L"RiVudezer target (x)");
    const std::wstring into = L" /into \"" + target.substr(0, target.size() - 1) + L"\"";
    // A companion linked with the kit's import library has the kit beside it.
    ASSERT_TRUE(CopyFileW((BinDir() + L"RiVudezerKit.dll").c_str(),
                          (installation.Dir() + L"RiVudezerKit.dll").c_str(), FALSE));

    ProgramRun first = Script(L"install.cmd", scope.option + into);
    ASSERT_EQ(first.exitCode, 0u) << Narrow(first.output);
    EXPECT_EQ(
        ReadString(scope.base, L"Software\\Classes\\CLSID\\" + Clsid + L"\\InprocServer32", L""),
        target + L"RiVudezer.dll");
    for (const wchar_t* file :
         {L"RiVudezer.dll", L"RaVedozud.exe", L"RiVudezerKit.dll", L"RaVedozud.menu",
          L"install.cmd", L"uninstall.cmd", L"replacefile.exe", L"Windows11\\RiVudezer.msix",
          L"Windows11\\RiVudezer-folders.msix", L"Windows11\\RiVudezer.dll",
          L"Windows11\\RaVedozud.exe", L"Windows11\\Assets\\Square44x44Logo.png"})
        EXPECT_NE(GetFileAttributesW((target + file).c_str()), INVALID_FILE_ATTRIBUTES)
            << Narrow(file);
    EXPECT_EQ(first.output.find(L"still loaded"), std::wstring::npos) << Narrow(first.output);

    {
        HeldDll holder(target + L"RiVudezer.dll");
        ASSERT_TRUE(holder.Loaded());
        const unsigned long long held = FileIndex(target + L"RiVudezer.dll");
        ProgramRun second = Script(L"install.cmd", scope.option + into);
        EXPECT_EQ(second.exitCode, 0u) << Narrow(second.output);
        EXPECT_NE(second.output.find(L"moved it aside to " + target + L"RiVudezer.dll.old1"),
                  std::wstring::npos)
            << Narrow(second.output);
        EXPECT_NE(second.output.find(L"windows opened from now on, or after Explorer restarts, "
                                     L"use the new one"),
                  std::wstring::npos)
            << Narrow(second.output);
        EXPECT_EQ(FileIndex(target + L"RiVudezer.dll.old1"), held);
        EXPECT_NE(FileIndex(target + L"RiVudezer.dll"), 0u);
        EXPECT_NE(FileIndex(target + L"RiVudezer.dll"), held);
    }

    // The installed copy of uninstall.cmd takes it all away again.
    ProgramRun uninstall =
        RunProgram(L"cmd.exe /s /c \"\"" + target + L"uninstall.cmd\" " + scope.option + L"\"");
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    ExpectSameState(before, RegistryState());
    RemovePendingDeletions(target);
}

// Wine has no package deployment (its PowerShell is a stub that runs
// nothing), so /modern cannot register the package here: it must say so,
// fail, and leave the classic menu installed; the uninstall still leaves
// nothing behind. Without the package's folder it says what is missing.
TEST_P(InstallerTest, ModernSaysWhenThePackageCannotBeRegistered)
{
    const Scope& scope = GetParam();
    const std::vector<std::wstring> before = RegistryState();

    ProgramRun install = Script(L"install.cmd", std::wstring(scope.option) + L" /modern");
    EXPECT_EQ(install.exitCode, 1u) << Narrow(install.output);
    EXPECT_NE(install.output.find(L"install: RiVudezer is registered"), std::wstring::npos);
    EXPECT_NE(install.output.find(L"the Windows 11 menu's package could not be registered"),
              std::wstring::npos)
        << Narrow(install.output);
    EXPECT_EQ(
        ReadString(scope.base, L"Software\\Classes\\CLSID\\" + Clsid + L"\\InprocServer32", L""),
        installation.Dll());
    ProgramRun uninstall = Script(L"uninstall.cmd", scope.option);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    ExpectSameState(before, RegistryState());

    const std::wstring package = installation.Dir() + L"Windows11\\" +
                                 (scope.folders ? L"RiVudezer-folders.msix" : L"RiVudezer.msix");
    DeleteFileW(package.c_str());
    ProgramRun missing = Script(L"install.cmd", std::wstring(scope.option) + L" /modern");
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_NE(missing.output.find(package + L" does not exist"), std::wstring::npos)
        << Narrow(missing.output);
    Script(L"uninstall.cmd", scope.option);
    ExpectSameState(before, RegistryState());
}

TEST(InstallerArguments, RefusesWhatItCannotInstall)
{
    Installation installation(L"installer-arguments");
    CopyFileW((BinDir() + L"install.cmd").c_str(), (installation.Dir() + L"install.cmd").c_str(),
              FALSE);
    const std::wstring script = L"cmd.exe /s /c \"\"" + installation.Dir() + L"install.cmd\" ";
    ProgramRun missing = RunProgram(script + L"/user C:\\nowhere\\RiVudezer.dll\"");
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_NE(missing.output.find(L"does not exist"), std::wstring::npos) << Narrow(missing.output);
    ProgramRun twice = RunProgram(script + L"a.dll b.dll\"");
    EXPECT_EQ(twice.exitCode, 2u);
}

namespace
{
// The kit in a folder of an awkward name, installed from there, its menu
// served from there, and removed; then installed with /into into another
// folder of an awkward name and removed by the copy there. The scripts run
// in their folder, so that the folder's name reaches them through %~dp0.
// Names with % are left out: Wine's cmd expands % signs again in the value
// of %~dp0 (and of every variable it expands), which Windows' cmd does not,
// so no batch script can take such a folder's name under Wine.
class ScriptFolderNamesTest : public testing::TestWithParam<std::wstring>
{
};

std::vector<std::wstring> ScriptFolderNames()
{
    std::vector<std::wstring> names;
    for (const std::wstring& name : AwkwardFolderNames())
        if (name.find(L'%') == std::wstring::npos)
            names.push_back(name);
    return names;
}

bool IsAscii(const std::wstring& text)
{
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

std::string TestNameOf(const testing::TestParamInfo<std::wstring>& info)
{
    return "Name" + std::to_string(info.index);
}

ProgramRun ScriptIn(const std::wstring& folder, const wchar_t* script,
                    const std::wstring& arguments)
{
    return RunProgram(L"cmd.exe /s /c \"" + std::wstring(script) + L" " + arguments + L"\"", 60000,
                      folder);
}

// The handler talks to whichever companion runs: none may run from before.
void StopAnyCompanion()
{
    RunProgram(L"\"" + BinDir() + L"RaVedozud.exe\" --stop");
}

void ExpectMenuFrom(const std::wstring& folder)
{
    const std::wstring files = MakeScratchDir(L"folder names files");
    WriteTextFile(files + L"notes.txt", L"hello");
    ProgramRun menu =
        RunProgram(L"\"" + BinDir() + L"rightclick.exe\" \"" + files + L"notes.txt\"");
    EXPECT_EQ(menu.exitCode, 0u) << Narrow(menu.output);
    EXPECT_NE(menu.output.find(L"Corvane"), std::wstring::npos) << Narrow(menu.output);
    EXPECT_NE(
        ReadTextFile(folder + L"RaVedozud.log").find(L"menu request: " + files + L"notes.txt"),
        std::wstring::npos);
}
} // namespace

TEST_P(ScriptFolderNamesTest, InstallsServesTheMenuAndUninstalls)
{
    const std::wstring& name = GetParam();
    SCOPED_TRACE(Narrow(name));
    StopAnyCompanion();
    StartFromFreshProfile();
    const std::vector<std::wstring> before = RegistryState();
    const Installation kit(name.c_str());
    for (const wchar_t* script : {L"install.cmd", L"uninstall.cmd", L"replacefile.exe"})
        ASSERT_TRUE(CopyFileW((BinDir() + script).c_str(), (kit.Dir() + script).c_str(), FALSE));
    CopyFolder(BinDir() + L"Windows11\\", kit.Dir() + L"Windows11\\");

    // A message that names a path names it as it is.
    ProgramRun missing = ScriptIn(kit.Dir(), L"install.cmd", L"none.dll");
    EXPECT_EQ(missing.exitCode, 2u) << Narrow(missing.output);
    if (IsAscii(name)) // cmd writes its messages in the console's code page
    {
        EXPECT_NE(missing.output.find(L"install: " + kit.Dir() + L"none.dll does not exist"),
                  std::wstring::npos)
            << Narrow(missing.output);
    }

    ProgramRun install = ScriptIn(kit.Dir(), L"install.cmd", L"/machine /folders");
    ASSERT_EQ(install.exitCode, 0u) << Narrow(install.output);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE,
                         L"Software\\Classes\\CLSID\\" + Clsid + L"\\InprocServer32", L""),
              kit.Dll());
    ExpectMenuFrom(kit.Dir());
    ProgramRun uninstall = ScriptIn(kit.Dir(), L"uninstall.cmd", L"/machine /folders");
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    ExpectSameState(before, RegistryState());

    // /into a folder of an awkward name too, from the kit's folder.
    const std::wstring target = MakeScratchDir(L"O'Brien & Co ^ wow! (x86) \u00E9t\u00E9 target");
    ProgramRun into = ScriptIn(kit.Dir(), L"install.cmd",
                               L"/machine /into \"" + target.substr(0, target.size() - 1) + L"\"");
    ASSERT_EQ(into.exitCode, 0u) << Narrow(into.output);
    for (const wchar_t* file : {L"RiVudezer.dll", L"RaVedozud.exe", L"RaVedozud.menu",
                                L"uninstall.cmd", L"Windows11\\Assets\\StoreLogo.png"})
        EXPECT_NE(GetFileAttributesW((target + file).c_str()), INVALID_FILE_ATTRIBUTES)
            << Narrow(file);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE,
                         L"Software\\Classes\\CLSID\\" + Clsid + L"\\InprocServer32", L""),
              target + L"RiVudezer.dll");
    ExpectMenuFrom(target);
    ProgramRun removed = ScriptIn(target, L"uninstall.cmd", L"/machine");
    EXPECT_EQ(removed.exitCode, 0u) << Narrow(removed.output);
    ExpectSameState(before, RegistryState());
    RemovePendingDeletions(target);
}

INSTANTIATE_TEST_SUITE_P(FolderNames, ScriptFolderNamesTest, testing::ValuesIn(ScriptFolderNames()),
                         TestNameOf);

// install.cmd /into and uninstall.cmd keep the companion's contract as the
// MSIs do: a companion that answers 2 to --stop (it would not stop) stops
// them before they change anything, with a message that says so; 1 (none was
// running) lets them go on.
TEST(ScriptsCompanionWouldNotStop, StopsTheUninstallAndTheUpgrade)
{
    StopAnyCompanion();
    StartFromFreshProfile();
    const std::vector<std::wstring> before = RegistryState();
    const Installation kit(L"scripts answering kit");
    for (const wchar_t* file : {L"install.cmd", L"uninstall.cmd", L"replacefile.exe"})
        ASSERT_TRUE(CopyFileW((BinDir() + file).c_str(), (kit.Dir() + file).c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileW((BinDir() + L"test_companion.exe").c_str(), kit.Companion().c_str(), FALSE));
    const std::wstring target = MakeScratchDir(L"scripts answering target");
    const std::wstring into = L"/machine /into \"" + target.substr(0, target.size() - 1) + L"\"";
    auto answer = [&](int code) {
        WriteTextFile(target + L"RaVedozud.exe.args",
                      L"--answer-installer " + std::to_wstring(code) + L"\n");
    };

    ProgramRun first = ScriptIn(kit.Dir(), L"install.cmd", into);
    ASSERT_EQ(first.exitCode, 0u) << Narrow(first.output);
    const std::wstring key = L"Software\\Classes\\CLSID\\" + Clsid + L"\\InprocServer32";
    ASSERT_EQ(ReadString(HKEY_LOCAL_MACHINE, key, L""), target + L"RiVudezer.dll");
    const unsigned long long dll = FileIndex(target + L"RiVudezer.dll");

    answer(2);
    ProgramRun upgrade = ScriptIn(kit.Dir(), L"install.cmd", into);
    EXPECT_EQ(upgrade.exitCode, 1u) << Narrow(upgrade.output);
    EXPECT_NE(upgrade.output.find(L"install: RaVedozud.exe in " +
                                  target.substr(0, target.size() - 1) +
                                  L" would not stop (it answered 2 to --stop), so nothing was "
                                  L"copied or registered"),
              std::wstring::npos)
        << Narrow(upgrade.output);
    EXPECT_EQ(FileIndex(target + L"RiVudezer.dll"), dll);
    ProgramRun uninstall = ScriptIn(target, L"uninstall.cmd", L"/machine");
    EXPECT_EQ(uninstall.exitCode, 1u) << Narrow(uninstall.output);
    EXPECT_NE(uninstall.output.find(L"would not stop (it answered 2 to --stop), so RiVudezer "
                                    L"stays registered"),
              std::wstring::npos)
        << Narrow(uninstall.output);
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key, L""), target + L"RiVudezer.dll");

    answer(1);
    uninstall = ScriptIn(target, L"uninstall.cmd", L"/machine");
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    ExpectSameState(before, RegistryState());
}

// A package built around a vendor's companion lists the companion's files
// (companion-files.txt); install.cmd /into copies those and no other, with
// the list, and every file of the Windows 11 package's folder.
TEST(InstallerInto, CopiesTheFilesTheCompanionListNames)
{
    StopAnyCompanion();
    StartFromFreshProfile();
    const std::vector<std::wstring> before = RegistryState();
    const Installation kit(L"listed companion kit");
    for (const wchar_t* file : {L"install.cmd", L"uninstall.cmd", L"replacefile.exe"})
        ASSERT_TRUE(CopyFileW((BinDir() + file).c_str(), (kit.Dir() + file).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((BinDir() + L"RiVudezerKit.dll").c_str(),
                          (kit.Dir() + L"RiVudezerKit.dll").c_str(), FALSE));
    CopyFolder(BinDir() + L"Windows11\\", kit.Dir() + L"Windows11\\");
    WriteTextFile(kit.Dir() + L"acme data (1).txt", L"the vendor's own");
    WriteTextFile(kit.Dir() + L"Windows11\\acme data (1).txt", L"the vendor's own");
    WriteTextFile(kit.Dir() + L"companion-files.txt",
                  L"RaVedozud.exe\r\nacme data (1).txt\r\nRiVudezerKit.dll\r\n");
    const std::wstring target = MakeScratchDir(L"listed companion target");

    const ProgramRun install = ScriptIn(
        kit.Dir(), L"install.cmd", L"/user /into \"" + target.substr(0, target.size() - 1) + L"\"");
    ASSERT_EQ(install.exitCode, 0u) << Narrow(install.output);
    for (const wchar_t* file :
         {L"RiVudezer.dll", L"RaVedozud.exe", L"acme data (1).txt", L"RiVudezerKit.dll",
          L"companion-files.txt", L"Windows11\\acme data (1).txt", L"Windows11\\RiVudezer.msix",
          L"Windows11\\Assets\\StoreLogo.png"})
        EXPECT_NE(GetFileAttributesW((target + file).c_str()), INVALID_FILE_ATTRIBUTES)
            << Narrow(file);
    // The kit's folder holds the reference menu definition, which the list
    // does not name.
    EXPECT_EQ(GetFileAttributesW((target + L"RaVedozud.menu").c_str()), INVALID_FILE_ATTRIBUTES);

    const ProgramRun uninstall = ScriptIn(target, L"uninstall.cmd", L"/user");
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    ExpectSameState(before, RegistryState());
}
