// The MSI packages under Wine's msiexec: what an install writes and where,
// that the stand-in then gets the companion's menu for a file and a folder,
// that the explicit registry rows are what the DLL's own registration
// writes, that an upgrade replaces a DLL a program holds, and that an
// uninstall stops the companion and leaves the registry and the disk as they
// were.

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
const std::wstring Classes = L"Software\\Classes\\";

std::wstring MsiPath(const std::wstring& version, const wchar_t* scope, bool next = false)
{
    // The packages lie beside the bin folder the tests run in.
    std::wstring build = BinDir();
    build.erase(build.size() - 4);
    return build + (next ? L"msi-test\\" : L"msi\\") + L"RiVudezer-" + version + L"-x64-" + scope +
           L".msi";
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
// when it fails.
ProgramRun Msiexec(const std::wstring& action, const std::wstring& package,
                   const std::wstring& properties = L"")
{
    const std::wstring log = MakeScratchDir(L"msiexec-log") + L"msiexec.log";
    ProgramRun run = RunProgram(L"msiexec " + action + L" \"" + package + L"\" /qn /l*v \"" + log +
                                    L"\" " + properties,
                                180000);
    if (run.exitCode != 0)
    {
        const std::wstring text = ReadTextFile(log);
        run.output +=
            L"\n--- end of the log:\n" + text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }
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
    for (const wchar_t* file :
         {L"RiVudezer.dll", L"RaVedozud.exe", L"RaVedozud.menu", L"LICENSE", L"replacefile.exe"})
        EXPECT_TRUE(Exists(folder + file)) << Narrow(file);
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
    EXPECT_EQ(
        RunProgram(L"\"" + BinDir() + L"..\\installer\\payload\\RaVedozud.exe\" --stop").exitCode,
        1u);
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

// A major upgrade while a program has the installed DLL loaded, as Explorer
// has: the held DLL is moved aside and scheduled for deletion at the next
// restart, and the new version's DLL takes its place.
TEST(MsiUpgrade, ReplacesADllAProgramHolds)
{
    const ComApartment apartment;
    const std::wstring folder = KnownFolder(FOLDERID_ProgramFiles) + L"RiVudezer\\";
    const std::wstring current = MsiPath(RIVUDEZER_VERSION_STRING, L"machine");
    const std::wstring next = MsiPath(RIVUDEZER_NEXT_VERSION_STRING, L"machine", true);
    StartFromFreshProfile();
    const std::vector<std::wstring> before = RegistryState();

    ASSERT_EQ(Msiexec(L"/i", current).exitCode, 0u);
    {
        HeldDll holder(folder + L"RiVudezer.dll");
        ASSERT_TRUE(holder.Loaded());
        const unsigned long long held = FileIndex(folder + L"RiVudezer.dll");
        ProgramRun upgrade = Msiexec(L"/i", next);
        EXPECT_EQ(upgrade.exitCode, 0u) << Narrow(upgrade.output);
        EXPECT_EQ(FileIndex(folder + L"RiVudezer.dll.old1"), held);
        EXPECT_NE(FileIndex(folder + L"RiVudezer.dll"), 0u);
        EXPECT_NE(FileIndex(folder + L"RiVudezer.dll"), held);
        EXPECT_EQ(
            ReadString(HKEY_LOCAL_MACHINE, Classes + L"CLSID\\" + Clsid + L"\\InprocServer32", L""),
            folder + L"RiVudezer.dll");
    }
    // Only the next version is installed now: removing it takes everything.
    ProgramRun uninstall = Msiexec(L"/x", next);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    ExpectSameState(before, RegistryState());
    // What the restart would do.
    RemovePendingDeletions(folder);
    RemoveDirectoryW(folder.c_str());
    EXPECT_FALSE(Exists(folder));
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
