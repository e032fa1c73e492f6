// The MSI packages under Wine's msiexec: what an install writes and where,
// that the stand-in then gets the companion's menu for a file and a folder,
// that the explicit registry rows are what the DLL's own registration
// writes, that an upgrade replaces a DLL a program holds, that a package run
// again (the same package, a repair, an upgrade) leaves both DLLs in place
// while programs hold them, that packages built around another companion
// carry and serve it, that the companion's answer to --stop and --uninstall
// lets the installation go on or stops it, and that an uninstall stops the
// companion and leaves the registry and the disk as they were.

#include "support/Installation.h"
#include "RegistrySnapshot.h"

#include "identifiers/Identifiers.h"
#include "support/ReplyText.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
const std::wstring Clsid = LumoDesktopIntegrationClsidText;
const std::wstring Classes = L"Software\\Classes\\";

// The folder the build's configuration makes everything in: the packages lie
// beside the bin folder the tests run in.
std::wstring ConfigDir()
{
    std::wstring build = BinDir();
    build.erase(build.size() - 4);
    return build;
}

std::wstring MsiPath(const std::wstring& version, const wchar_t* scope, bool next = false)
{
    return ConfigDir() + (next ? L"msi-test\\" : L"msi\\") + L"RiVudezer-" + version + L"-x64-" +
           scope + L".msi";
}

// The packages the tests build around other companions (tests/installer).
std::wstring TestMsiPath(const std::wstring& name)
{
    return ConfigDir() + L"msi-test\\" + name + L".msi";
}

std::string Contents(const std::wstring& path)
{
    std::string data;
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    char buffer[65536];
    DWORD read = 0;
    while (file && ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        data.append(buffer, read);
    return data;
}

std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    CoTaskString path;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, path.Put())))
        result = path.Get();
    return result + L"\\";
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// msiexec without a user interface, with a verbose log whose end is shown
// when it fails; the whole log in *wholeLog when asked for.
ProgramRun Msiexec(const std::wstring& action, const std::wstring& package,
                   const std::wstring& properties = L"", std::wstring* wholeLog = nullptr)
{
    const std::wstring log = MakeScratchDir(L"msiexec-log") + L"msiexec.log";
    ProgramRun run = RunProgram(L"msiexec " + action + L" \"" + package + L"\" /qn /l*v \"" + log +
                                    L"\" " + properties,
                                180000);
    const std::wstring text = ReadTextFile(log);
    if (run.exitCode != 0)
        run.output +=
            L"\n--- end of the log:\n" + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    if (wholeLog != nullptr)
        *wholeLog = text;
    return run;
}

struct Package
{
    const wchar_t* scope;
    HKEY base;
    REFKNOWNFOLDERID programs; // where the install folder is made
    const wchar_t* below;      // the install folder below it
    bool approves;
};

std::ostream& operator<<(std::ostream& out, const Package& package)
{
    return out << Narrow(package.scope);
}

class MsiTest : public testing::TestWithParam<Package>
{
  protected:
    MsiTest() : package(MsiPath(RIVUDEZER_VERSION_STRING, GetParam().scope))
    {
        folder = KnownFolder(GetParam().programs) + GetParam().below;
        StartFromFreshProfile();
    }
    const ComApartment apartment;
    std::wstring package;
    std::wstring folder;
};
} // namespace

TEST_P(MsiTest, InstallsServesTheMenuAndUninstallsLeavingNothingBehind)
{
    const Package& tested = GetParam();
    ASSERT_TRUE(Exists(package)) << Narrow(package);
    ASSERT_FALSE(Exists(folder)) << Narrow(folder);
    const std::vector<std::wstring> before = RegistryState();

    ProgramRun install = Msiexec(L"/i", package, L"ADDLOCAL=Files,Folders");
    ASSERT_EQ(install.exitCode, 0u) << Narrow(install.output);
    for (const wchar_t* file : {L"RiVudezer.dll", L"RaVedozud.exe", L"RaVedozud.menu", L"LICENSE"})
        EXPECT_TRUE(Exists(folder + file)) << Narrow(file);
    // The set-aside is the package's own action now: no helper is installed.
    EXPECT_FALSE(Exists(folder + L"replacefile.exe"));
    EXPECT_EQ(ReadString(tested.base, Classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
              folder + L"RiVudezer.dll");
    // The machine package of a build given the 32-bit DLL installs it
    // beside the 64-bit one and registers it in the 32-bit view; the
    // per-user package installs the 64-bit DLL alone.
    const bool withX86 = tested.base == HKEY_LOCAL_MACHINE && Exists(BinDir() + L"RiVudezer32.dll");
    EXPECT_EQ(Exists(folder + L"RiVudezer32.dll"), withX86);
    if (withX86)
    {
        EXPECT_EQ(
            ReadString32(tested.base, Classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
            folder + L"RiVudezer32.dll");
        EXPECT_EQ(ReadString32(HKEY_LOCAL_MACHINE,
                               L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell "
                               L"Extensions\\Approved",
                               Clsid.c_str()),
                  L"RiVudezer");
    }
    EXPECT_EQ(ReadString(tested.base, Classes + L"*\\shellex\\ContextMenuHandlers\\RiVudezer", L""),
              Clsid);
    EXPECT_EQ(ReadString(tested.base,
                         Classes + L"Directory\\shellex\\ContextMenuHandlers\\RiVudezer", L""),
              Clsid);
    EXPECT_EQ(
        ReadString(HKEY_LOCAL_MACHINE,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                   Clsid.c_str()),
        tested.approves ? L"RiVudezer" : L"(none)");

    if (tested.base == HKEY_LOCAL_MACHINE)
    {
        // Right-clicks as Explorer makes them: the handler starts the
        // installed companion, which answers from the installed definition.
        // (Wine's HKEY_CLASSES_ROOT shows machine classes only, so the
        // per-user tested cannot be activated here; on Windows it can.)
        const std::wstring files = MakeScratchDir(L"msi files");
        WriteTextFile(files + L"notes.txt", L"hello");
        CreateDirectoryW((files + L"a folder").c_str(), nullptr);
        const std::wstring rightclick = L"\"" + BinDir() + L"rightclick.exe\" ";
        ProgramRun file = RunProgram(rightclick + L"\"" + files + L"notes.txt\"");
        EXPECT_EQ(file.exitCode, 0u) << Narrow(file.output);
        EXPECT_NE(file.output.find(L"Corvane"), std::wstring::npos) << Narrow(file.output);
        EXPECT_NE(file.output.find(L"Open in &Notepad"), std::wstring::npos) << Narrow(file.output);
        ProgramRun folderRun = RunProgram(rightclick + L"\"" + files + L"a folder\"");
        EXPECT_EQ(folderRun.exitCode, 0u) << Narrow(folderRun.output);
        EXPECT_NE(folderRun.output.find(L"Open in &Explorer"), std::wstring::npos)
            << Narrow(folderRun.output);
        EXPECT_EQ(folderRun.output.find(L"Open in &Notepad"), std::wstring::npos)
            << Narrow(folderRun.output);
        const std::wstring log = ReadTextFile(folder + L"RaVedozud.log");
        EXPECT_NE(log.find(L"menu request: " + files + L"a folder\r\n"), std::wstring::npos)
            << Narrow(log);
        EXPECT_NE(log.find(L"menu request: " + files + L"notes.txt"), std::wstring::npos);
    }
    else
    {
        // The companion runs all the same when the user starts it; the
        // uninstall has to stop it.
        ProgramRun started =
            RunProgram(L"cmd.exe /s /c \"start \"\" \"" + folder + L"RaVedozud.exe\"\"");
        EXPECT_EQ(started.exitCode, 0u) << Narrow(started.output);
        for (int i = 0; i < 200 && ReadTextFile(folder + L"RaVedozud.log").empty(); ++i)
            Sleep(50);
    }
    EXPECT_TRUE(Exists(folder + L"RaVedozud.log"));

    ProgramRun uninstall = Msiexec(L"/x", package);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    EXPECT_FALSE(Exists(folder + L"RaVedozud.log"));
    EXPECT_FALSE(Exists(folder)) << Narrow(folder);
    // No companion is left running: a stop request finds none.
    EXPECT_EQ(RunProgram(L"\"" + BinDir() + L"RaVedozud.exe\" --stop").exitCode, 1u);
    ExpectSameState(before, RegistryState());
    EXPECT_EQ(ReadString32(tested.base, Classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
              L"(none)");
}

INSTANTIATE_TEST_SUITE_P(Scopes, MsiTest,
                         testing::Values(Package{L"machine", HKEY_LOCAL_MACHINE,
                                                 FOLDERID_ProgramFiles, L"RiVudezer\\", true},
                                         Package{L"user", HKEY_CURRENT_USER, FOLDERID_LocalAppData,
                                                 L"Programs\\RiVudezer\\", false}));

// The package writes the registration as plain rows; they must be what the
// DLL's own registration writes for the same file, or the two would drift.
// When the package carries the 32-bit DLL, the rows of each registry view
// are compared with what that view's DLL registration writes by the regsvr32
// of its bitness, run after the other's: registering a type library also
// writes its interfaces into the other view (Wine does), over the proxy
// that the other DLL's own registration wrote there.
TEST(MsiRows, AreWhatTheDllRegistrationWrites)
{
    const ComApartment apartment;
    const std::wstring folder = KnownFolder(FOLDERID_ProgramFiles) + L"RiVudezer\\";
    const std::wstring package = MsiPath(RIVUDEZER_VERSION_STRING, L"machine");
    const bool withX86 = Exists(BinDir() + L"RiVudezer32.dll");
    const std::wstring keys[] = {
        Classes + L"CLSID\\" + Clsid,
        Classes + LumoDesktopIntegrationProgId,
        Classes + L"AppID\\" + RiVudezerAppIdText,
        Classes + L"AppID\\RiVudezer.DLL",
        Classes + L"TypeLib\\" + RiVudezerLibIdText,
        Classes + L"Interface\\" + IasdfIidText,
        Classes + L"CLSID\\" + IasdfIidText,
    };
    auto state = [&](const wchar_t* label, REGSAM view) {
        std::vector<std::wstring> all;
        for (const std::wstring& key : keys)
        {
            std::vector<std::wstring> part = Dump(HKEY_LOCAL_MACHINE, label, key, view);
            all.insert(all.end(), part.begin(), part.end());
        }
        // The type library's help folder: the package names the folder with
        // its final backslash, the registration without.
        for (std::wstring& line : all)
            if (!line.empty() && line.back() == L'\\')
                line.pop_back();
        // Key names differ in letter case between the two ("InProcServer32");
        // the registry does not.
        for (std::wstring& line : all)
            for (wchar_t& c : line)
                c = static_cast<wchar_t>(towlower(c));
        std::sort(all.begin(), all.end());
        return all;
    };

    ASSERT_EQ(Msiexec(L"/i", package).exitCode, 0u);
    const std::vector<std::wstring> rows64 = state(L"HKLM", 0);
    const std::vector<std::wstring> rows32 = state(L"HKLM32", KEY_WOW64_32KEY);
    ASSERT_EQ(Msiexec(L"/x", package).exitCode, 0u);

    // Each DLL by the regsvr32 of its bitness, as install.cmd runs them.
    struct Registration
    {
        const wchar_t* file;
        std::wstring regsvr32;
    };
    const Registration x64{L"RiVudezer.dll", L"regsvr32"};
    const Registration x86{L"RiVudezer32.dll", KnownFolder(FOLDERID_SystemX86) + L"regsvr32.exe"};
    auto registeredState = [&](std::vector<Registration> order, const wchar_t* label, REGSAM view) {
        CreateDirectoryW(folder.c_str(), nullptr);
        for (const Registration& registration : order)
        {
            EXPECT_TRUE(CopyFileW((BinDir() + registration.file).c_str(),
                                  (folder + registration.file).c_str(), FALSE));
            EXPECT_EQ(RunProgram(L"\"" + registration.regsvr32 + L"\" /s \"" + folder +
                                 registration.file + L"\"")
                          .exitCode,
                      0u);
        }
        const std::vector<std::wstring> registered = state(label, view);
        for (const Registration& registration : order)
        {
            EXPECT_EQ(RunProgram(L"\"" + registration.regsvr32 + L"\" /s /u \"" + folder +
                                 registration.file + L"\"")
                          .exitCode,
                      0u);
            DeleteFileW((folder + registration.file).c_str());
        }
        RemoveDirectoryW(folder.c_str());
        return registered;
    };

    EXPECT_FALSE(rows64.empty());
    if (!withX86)
    {
        ExpectSameState(registeredState({x64}, L"HKLM", 0), rows64);
        return;
    }
    {
        SCOPED_TRACE("the 64-bit view");
        ExpectSameState(registeredState({x86, x64}, L"HKLM", 0), rows64);
    }
    {
        SCOPED_TRACE("the 32-bit view");
        ExpectSameState(registeredState({x64, x86}, L"HKLM32", KEY_WOW64_32KEY), rows32);
    }
}

namespace
{
// Both packages installed into a folder of an awkward name (INSTALLDIR), the
// menu served from there, and removed again.
class MsiFolderNamesTest : public testing::TestWithParam<std::tuple<Package, std::wstring>>
{
};

std::string TestNameOf(const testing::TestParamInfo<std::tuple<Package, std::wstring>>& info)
{
    return Narrow(std::get<0>(info.param).scope) + "Name" + std::to_string(info.index);
}
} // namespace

TEST_P(MsiFolderNamesTest, InstallsServesTheMenuAndUninstalls)
{
    const Package& tested = std::get<0>(GetParam());
    const std::wstring& name = std::get<1>(GetParam());
    SCOPED_TRACE(Narrow(name));
    const ComApartment apartment;
    const std::wstring package = MsiPath(RIVUDEZER_VERSION_STRING, tested.scope);
    const std::wstring folder = KnownFolder(tested.programs) + name + L"\\";
    StartFromFreshProfile();
    ASSERT_FALSE(Exists(folder)) << Narrow(folder);
    const std::vector<std::wstring> before = RegistryState();

    RunProgram(L"\"" + BinDir() + L"RaVedozud.exe\" --stop"); // the handler would use it
    const std::wstring installDir = L"INSTALLDIR=\"" + folder.substr(0, folder.size() - 1) + L"\"";
    ProgramRun install = Msiexec(L"/i", package, L"ADDLOCAL=Files,Folders " + installDir);
    ASSERT_EQ(install.exitCode, 0u) << Narrow(install.output);
    EXPECT_TRUE(Exists(folder + L"RiVudezer.dll"));
    EXPECT_EQ(ReadString(tested.base, Classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
              folder + L"RiVudezer.dll");
    if (tested.base == HKEY_LOCAL_MACHINE) // see above: Wine activates machine classes only
    {
        const std::wstring files = MakeScratchDir(L"msi folder names files");
        WriteTextFile(files + L"notes.txt", L"hello");
        ProgramRun menu =
            RunProgram(L"\"" + BinDir() + L"rightclick.exe\" \"" + files + L"notes.txt\"");
        EXPECT_EQ(menu.exitCode, 0u) << Narrow(menu.output);
        EXPECT_NE(menu.output.find(L"Corvane"), std::wstring::npos) << Narrow(menu.output);
        EXPECT_NE(
            ReadTextFile(folder + L"RaVedozud.log").find(L"menu request: " + files + L"notes.txt"),
            std::wstring::npos);
    }

    // Wine's msiexec does not take an installed product's folder from its
    // components when it removes it, so it is told the folder again.
    ProgramRun uninstall = Msiexec(L"/x", package, installDir);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    EXPECT_FALSE(Exists(folder)) << Narrow(folder);
    ExpectSameState(before, RegistryState());
}

INSTANTIATE_TEST_SUITE_P(
    FolderNames, MsiFolderNamesTest,
    testing::Combine(
        testing::Values(Package{L"machine", HKEY_LOCAL_MACHINE, FOLDERID_ProgramFiles, L"", true},
                        Package{L"user", HKEY_CURRENT_USER, FOLDERID_LocalAppData, L"", false}),
        testing::ValuesIn(AwkwardFolderNames())),
    TestNameOf);

namespace
{
// A package run once more while a program of each bitness holds the DLL of
// its bitness (Explorer the 64-bit one, a 32-bit application's file dialog
// the 32-bit one): the msiexec runs it makes, and what becomes of a held
// DLL.
// Which package a step runs: the installed one, the next version's, or the
// installed version's built once more (another product code).
enum class Which
{
    Installed,
    Next,
    Rebuilt,
};

struct MsiStep
{
    const wchar_t* action;
    Which package;
    const wchar_t* properties;
};

enum class HeldDllFate
{
    Kept,     // the run writes it nowhere: it stays, and nothing is set aside
    SetAside, // the run writes it again: set aside, a new copy in its place
    Either,   // either of the two (Windows sets aside, Wine keeps: see below)
};

struct RunAgain
{
    const char* what;
    std::vector<MsiStep> steps;
    HeldDllFate fate;
};

std::ostream& operator<<(std::ostream& out, const RunAgain& again)
{
    return out << again.what;
}

class MsiRunAgainTest : public testing::TestWithParam<std::tuple<Package, RunAgain>>
{
};

std::string RunAgainName(const testing::TestParamInfo<std::tuple<Package, RunAgain>>& info)
{
    return Narrow(std::get<0>(info.param).scope) + "_" + std::get<1>(info.param).what;
}
} // namespace

// After the run, and after what the next restart does (the copies set aside
// deleted), both DLLs are in place; a DLL is set aside only by a run that
// writes it again, since a copy set aside and not written again would leave
// no DLL at all after the restart. Wine's msiexec takes no package with /f,
// so a repair is asked for as msiexec /fa asks for it: REINSTALL=ALL with the
// mode's letters in REINSTALLMODE. Windows removes the installed version in
// an upgrade with REMOVE=ALL and UPGRADINGPRODUCTCODE, which tells the
// removal that the DLL will be written again; Wine's RemoveExistingProducts
// sets REMOVE alone, so under Wine an upgrade keeps the held DLL (the next
// version's DLL has the same version) and the removal as Windows runs it is
// made by hand, then the next version installed. A package of the installed
// version built again is an upgrade too, not a second product beside it.
TEST_P(MsiRunAgainTest, LeavesBothDllsInPlaceWhileProgramsHoldThem)
{
    const Package& tested = std::get<0>(GetParam());
    const RunAgain& again = std::get<1>(GetParam());
    const ComApartment apartment;
    const std::wstring folder = KnownFolder(tested.programs) + tested.below;
    const std::wstring current = MsiPath(RIVUDEZER_VERSION_STRING, tested.scope);
    const std::wstring packages[] = {
        current, MsiPath(RIVUDEZER_NEXT_VERSION_STRING, tested.scope, true),
        TestMsiPath(std::wstring(L"RiVudezer-" RIVUDEZER_VERSION_STRING L"-x64-") + tested.scope +
                    L"-rebuilt")};
    StartFromFreshProfile();
    const std::vector<std::wstring> before = RegistryState();

    ASSERT_EQ(Msiexec(L"/i", current).exitCode, 0u);
    std::vector<std::wstring> dlls = {L"RiVudezer.dll"};
    if (Exists(folder + L"RiVudezer32.dll"))
        dlls.push_back(L"RiVudezer32.dll");
    std::wstring installed = current;
    {
        std::vector<std::unique_ptr<HeldDll>> holders;
        std::vector<unsigned long long> held;
        for (const std::wstring& dll : dlls)
        {
            const bool x86 = dll == L"RiVudezer32.dll";
            ASSERT_TRUE(!x86 || !X86BinDir().empty())
                << "no 32-bit program to hold " << Narrow(dll);
            holders.push_back(std::make_unique<HeldDll>(
                folder + dll, x86 ? X86BinDir() + L"hold_dll.exe" : std::wstring()));
            ASSERT_TRUE(holders.back()->Loaded()) << Narrow(dll);
            held.push_back(FileIndex(folder + dll));
        }

        for (const MsiStep& step : again.steps)
        {
            const std::wstring& package = packages[static_cast<int>(step.package)];
            const ProgramRun run = Msiexec(step.action, package, step.properties);
            EXPECT_EQ(run.exitCode, 0u)
                << Narrow(step.action) << " " << Narrow(step.properties) << "\n"
                << Narrow(run.output);
            installed = package;
        }
        for (size_t i = 0; i < dlls.size(); ++i)
        {
            SCOPED_TRACE(Narrow(dlls[i]));
            const std::wstring dll = folder + dlls[i];
            EXPECT_NE(FileIndex(dll), 0u);
            const bool setAside = FileIndex(dll + L".old1") != 0;
            if (again.fate == HeldDllFate::SetAside ||
                (again.fate == HeldDllFate::Either && setAside))
            {
                EXPECT_EQ(FileIndex(dll + L".old1"), held[i]);
                EXPECT_NE(FileIndex(dll), held[i]);
            }
            else
            {
                EXPECT_EQ(FileIndex(dll), held[i]);
                EXPECT_FALSE(setAside);
            }
        }
    }
    // What the next restart does, once the programs have gone.
    RemovePendingDeletions(folder);
    for (const std::wstring& dll : dlls)
        EXPECT_NE(FileIndex(folder + dll), 0u) << Narrow(dll) << " after the restart";
    EXPECT_EQ(ReadString(tested.base, Classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
              folder + L"RiVudezer.dll");

    // Removing what the last step installed takes everything: no other
    // version stayed installed beside it.
    const ProgramRun uninstall = Msiexec(L"/x", installed);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    RemovePendingDeletions(folder);
    RemoveDirectoryW(folder.c_str());
    EXPECT_FALSE(Exists(folder)) << Narrow(folder);
    ExpectSameState(before, RegistryState());
}

INSTANTIATE_TEST_SUITE_P(
    RunsAgain, MsiRunAgainTest,
    testing::Combine(
        testing::Values(Package{L"machine", HKEY_LOCAL_MACHINE, FOLDERID_ProgramFiles,
                                L"RiVudezer\\", true},
                        Package{L"user", HKEY_CURRENT_USER, FOLDERID_LocalAppData,
                                L"Programs\\RiVudezer\\", false}),
        testing::Values(
            RunAgain{"SamePackage", {{L"/i", Which::Installed, L""}}, HeldDllFate::Kept},
            RunAgain{"RepairAll",
                     {{L"/i", Which::Installed, L"REINSTALL=ALL REINSTALLMODE=a"}},
                     HeldDllFate::SetAside},
            RunAgain{"RepairEqualVersions",
                     {{L"/i", Which::Installed, L"REINSTALL=ALL REINSTALLMODE=emus"}},
                     HeldDllFate::SetAside},
            RunAgain{"RepairOlderVersions",
                     {{L"/i", Which::Installed, L"REINSTALL=ALL REINSTALLMODE=omus"}},
                     HeldDllFate::Kept},
            RunAgain{"RebuiltSameVersion", {{L"/i", Which::Rebuilt, L""}}, HeldDllFate::Either},
            RunAgain{"Upgrade", {{L"/i", Which::Next, L""}}, HeldDllFate::Either},
            RunAgain{"UpgradeAsWindowsRemoves",
                     {{L"/x", Which::Installed,
                       L"UPGRADINGPRODUCTCODE={7D0A1C52-3B9E-4F61-A8D4-2E5C9B07F318}"},
                      {L"/i", Which::Next, L""}},
                     HeldDllFate::SetAside})),
    RunAgainName);

namespace
{
// The companions' files a package built around the kit's C example carries:
// the example itself and the kit's DLL it is linked with.
const wchar_t* const ExampleFiles[][2] = {{L"RaVedozud.exe", L"live_menu.exe"},
                                          {L"RiVudezerKit.dll", L"RiVudezerKit.dll"}};

class VendorCompanionTest : public testing::TestWithParam<Package>
{
};

// Any kit companion still running from an earlier test holds the one
// instance of the logon.
void StopAnyCompanion()
{
    RunProgram(L"\"" + BinDir() + L"RaVedozud.exe\" --stop");
}

// The companion started as the handler or the user starts it; its process.
UniqueHandle StartCompanion(const std::wstring& program)
{
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return UniqueHandle();
    const UniqueHandle thread(started.hThread);
    return UniqueHandle(started.hProcess);
}
} // namespace

// A package built around the kit's C example, as a vendor builds one
// (installer/package.py, which scripts/package runs): it installs the
// example's own bytes and the kit's DLL, no reference companion, the
// stand-in shows the example's menu and runs its command, and msiexec /x
// stops it through its --uninstall and leaves nothing.
TEST_P(VendorCompanionTest, InstallsServesAndStopsTheExample)
{
    const Package& tested = GetParam();
    const ComApartment apartment;
    const std::wstring package = TestMsiPath(std::wstring(L"example-") + tested.scope);
    const std::wstring folder = KnownFolder(tested.programs) + tested.below;
    ASSERT_TRUE(Exists(package)) << Narrow(package);
    StopAnyCompanion();
    StartFromFreshProfile();
    const std::vector<std::wstring> before = RegistryState();

    const ProgramRun install = Msiexec(L"/i", package);
    ASSERT_EQ(install.exitCode, 0u) << Narrow(install.output);
    for (const auto& file : ExampleFiles)
        EXPECT_EQ(Contents(folder + file[0]), Contents(BinDir() + file[1])) << Narrow(file[0]);
    EXPECT_FALSE(Exists(folder + L"RaVedozud.menu"));

    // The handler starts the companion for the right-click, as Explorer's
    // does; where Wine cannot activate the per-user class, the user starts
    // it, and the uninstall has to stop it all the same.
    UniqueHandle companion;
    if (tested.base != HKEY_LOCAL_MACHINE)
    {
        companion = StartCompanion(folder + L"RaVedozud.exe");
        ASSERT_TRUE(companion);
    }
    else
    {
        const std::wstring files = MakeScratchDir(L"vendor companion files");
        WriteTextFile(files + L"notes.txt", L"one\ntwo\nthree\n");
        // The menu is watched until the example's live entry has its count,
        // as a user sees it before picking an entry.
        const ProgramRun run = RunProgram(
            L"\"" + BinDir() + L"rightclick.exe\" --watch 2 --invoke-caption \"Say hello\" \"" +
            files + L"notes.txt\"");
        EXPECT_EQ(run.exitCode, 0u) << Narrow(run.output);
        // The count comes with the menu's reply when the example has it by
        // then, or as an update after it.
        for (const wchar_t* part : {L"\"Live menu\"", L"\"Say hello\"", L"Lines: 3",
                                    L"InvokeCommand(offset 1) = 0x00000000"})
            EXPECT_NE(run.output.find(part), std::wstring::npos) << Narrow(part) << "\nin:\n"
                                                                 << Narrow(run.output);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ReadTextFile(folder + L"RaVedozud.log")
                           .find(L"hello " + files + L"notes.txt") != std::wstring::npos;
            },
            10000, 50))
            << Narrow(ReadTextFile(folder + L"RaVedozud.log"));
    }

    std::wstring log;
    const ProgramRun uninstall = Msiexec(L"/x", package, L"", &log);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    EXPECT_NE(log.find(L"--uninstall: the companion stopped"), std::wstring::npos);
    if (companion)
    {
        EXPECT_EQ(WaitForSingleObject(companion.Get(), 10000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(companion.Get(), &code);
        EXPECT_EQ(code, 0u);
    }
    // No companion is left running: a stop request finds none.
    EXPECT_EQ(RunProgram(L"\"" + BinDir() + L"RaVedozud.exe\" --stop").exitCode, 1u);
    EXPECT_FALSE(Exists(folder)) << Narrow(folder);
    ExpectSameState(before, RegistryState());
}

INSTANTIATE_TEST_SUITE_P(VendorCompanion, VendorCompanionTest,
                         testing::Values(Package{L"machine", HKEY_LOCAL_MACHINE,
                                                 FOLDERID_ProgramFiles, L"RiVudezer\\", true},
                                         Package{L"user", HKEY_CURRENT_USER, FOLDERID_LocalAppData,
                                                 L"Programs\\RiVudezer\\", false}));

namespace
{
// The package built around the scripted companion, which answers an
// installer's --stop and --uninstall with the code its .args file names.
class AnsweringCompanion
{
  public:
    AnsweringCompanion()
        : folder(KnownFolder(FOLDERID_ProgramFiles) + L"RiVudezer\\"),
          scratch(MakeScratchDir(L"answering companion"))
    {
        WriteTextFile(scratch + L"reply.txt", FileNamingMenuReply);
    }

    // The options of the installed companion: the answer, and a menu served
    // for as long as the test runs.
    void Answer(int code) const
    {
        WriteTextFile(folder + L"RaVedozud.exe.args", L"--answer-installer " +
                                                          std::to_wstring(code) + L"\n--reply " +
                                                          scratch + L"reply.txt\n--pid " + scratch +
                                                          L"pid.txt\n--ignore-unload 1\n"
                                                          L"--lifetime-ms 300000\n");
    }

    // A right-click through the installed handler, which starts the
    // companion when none runs.
    ProgramRun RightClick() const
    {
        WriteTextFile(scratch + L"notes.txt", L"hello");
        return RunProgram(L"\"" + BinDir() + L"rightclick.exe\" \"" + scratch + L"notes.txt\"");
    }

    // Ends the companions the handler started (by the identifiers they wrote)
    // and removes what the test put beside the installation.
    void Finish() const
    {
        const std::wstring ids = ReadTextFile(scratch + L"pid.txt");
        for (size_t at = 0; at < ids.size();)
        {
            const DWORD id = static_cast<DWORD>(_wtol(ids.c_str() + at));
            const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
            if (process)
            {
                TerminateProcess(process.Get(), 0);
                WaitForSingleObject(process.Get(), 10000);
            }
            const size_t end = ids.find(L'\n', at);
            at = end == std::wstring::npos ? ids.size() : end + 1;
        }
        DeleteFileW((scratch + L"pid.txt").c_str());
    }

    const std::wstring folder;
    const std::wstring scratch;
};

class MsiCompanionAnswersTest : public testing::TestWithParam<int>
{
};
} // namespace

// A companion that answers 0 (stopped) or 1 (none was running) lets the
// uninstall go on.
TEST_P(MsiCompanionAnswersTest, UninstallGoesOn)
{
    const ComApartment apartment;
    const std::wstring package = TestMsiPath(L"answering-" RIVUDEZER_VERSION_STRING L"-machine");
    StartFromFreshProfile();
    const std::vector<std::wstring> before = RegistryState();
    const AnsweringCompanion companion;

    ASSERT_EQ(Msiexec(L"/i", package).exitCode, 0u);
    companion.Answer(GetParam());
    std::wstring log;
    const ProgramRun uninstall = Msiexec(L"/x", package, L"", &log);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    EXPECT_NE(log.find(GetParam() == 0 ? L"--uninstall: the companion stopped"
                                       : L"--uninstall: no companion was running"),
              std::wstring::npos);
    // Only the options the test wrote are left.
    DeleteFileW((companion.folder + L"RaVedozud.exe.args").c_str());
    RemoveDirectoryW(companion.folder.c_str());
    EXPECT_FALSE(Exists(companion.folder)) << Narrow(companion.folder);
    ExpectSameState(before, RegistryState());
}

INSTANTIATE_TEST_SUITE_P(MsiCompanionAnswers, MsiCompanionAnswersTest, testing::Values(0, 1));

// A companion that answers 2 (it did not stop in time) stops msiexec /x, and
// an upgrade, with a message that says so, before anything has changed: the
// product stays installed and its menu keeps working.
TEST(MsiCompanionWouldNotStop, StopsTheUninstallAndTheUpgrade)
{
    const ComApartment apartment;
    const std::wstring package = TestMsiPath(L"answering-" RIVUDEZER_VERSION_STRING L"-machine");
    const std::wstring next = TestMsiPath(L"answering-" RIVUDEZER_NEXT_VERSION_STRING L"-machine");
    StopAnyCompanion();
    StartFromFreshProfile();
    const std::vector<std::wstring> before = RegistryState();
    const AnsweringCompanion companion;

    ASSERT_EQ(Msiexec(L"/i", package).exitCode, 0u);
    companion.Answer(2);
    const ProgramRun first = companion.RightClick();
    ASSERT_NE(first.output.find(L"Open notes.txt"), std::wstring::npos) << Narrow(first.output);
    const unsigned long long dll = FileIndex(companion.folder + L"RiVudezer.dll");

    const struct
    {
        const char* what;
        const wchar_t* action;
        std::wstring package;
        const wchar_t* message;
    } attempts[] = {
        {"uninstall", L"/x", package,
         L"RaVedozud.exe would not stop (it answered 2 to --uninstall), so the uninstall stops "
         L"and RiVudezer stays installed."},
        {"upgrade", L"/i", next,
         L"RaVedozud.exe would not stop (it answered 2 to --stop), so the installation stops "
         L"and RiVudezer stays as it was."},
    };
    for (const auto& attempt : attempts)
    {
        SCOPED_TRACE(attempt.what);
        std::wstring log;
        const ProgramRun run = Msiexec(attempt.action, attempt.package, L"", &log);
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(ERROR_INSTALL_FAILURE)) << Narrow(run.output);
        EXPECT_NE(log.find(attempt.message), std::wstring::npos) << Narrow(run.output);
        // Installed as it was, and working.
        EXPECT_EQ(FileIndex(companion.folder + L"RiVudezer.dll"), dll);
        EXPECT_EQ(
            ReadString(HKEY_LOCAL_MACHINE, Classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
            companion.folder + L"RiVudezer.dll");
        const ProgramRun menu = companion.RightClick();
        EXPECT_NE(menu.output.find(L"Open notes.txt"), std::wstring::npos) << Narrow(menu.output);
    }

    companion.Finish();
    companion.Answer(1);
    const ProgramRun uninstall = Msiexec(L"/x", package);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    DeleteFileW((companion.folder + L"RaVedozud.exe.args").c_str());
    RemoveDirectoryW(companion.folder.c_str());
    EXPECT_FALSE(Exists(companion.folder)) << Narrow(companion.folder);
    ExpectSameState(before, RegistryState());
}
