// install.cmd and uninstall.cmd run by Wine's cmd against the prefix's
// registry, with the real DLL and regsvr32: what an install writes, that the
// handler is then reachable, and that an uninstall leaves the registry as it
// found it.

#include "Installation.h"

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

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

void DumpKey(HKEY key, const std::wstring& name, std::vector<std::wstring>& out)
{
    out.push_back(name);
    wchar_t valueName[512];
    BYTE data[2048];
    for (DWORD i = 0;; ++i)
    {
        DWORD nameLength = 512, dataLength = sizeof(data) - 2, type = 0;
        if (RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type, data, &dataLength) !=
            ERROR_SUCCESS)
            break;
        std::wstring line = name + L" [" + valueName + L"]";
        if (type == REG_SZ || type == REG_EXPAND_SZ)
        {
            data[dataLength] = data[dataLength + 1] = 0;
            line += L" = " + std::wstring(reinterpret_cast<wchar_t*>(data));
        }
        else
            line += L" : type " + std::to_wstring(type);
        out.push_back(line);
    }
    wchar_t subName[512];
    for (DWORD i = 0;; ++i)
    {
        DWORD length = 512;
        if (RegEnumKeyExW(key, i, subName, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        UniqueKey sub;
        if (RegOpenKeyExW(key, subName, 0, KEY_READ, sub.Put()) == ERROR_SUCCESS)
            DumpKey(sub.Get(), name + L"\\" + subName, out);
    }
}

// Every key and value under base\path, one line each; nothing when the key
// does not exist.
std::vector<std::wstring> Dump(HKEY base, const std::wstring& label, const std::wstring& path)
{
    std::vector<std::wstring> out;
    UniqueKey key;
    if (RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS)
        DumpKey(key.Get(), label + L"\\" + path, out);
    return out;
}

// Everything an install may touch: all of the user's classes, the machine's
// keys of this server and of the file class, and the approved list.
std::vector<std::wstring> RegistryState()
{
    std::vector<std::wstring> all = Dump(HKEY_CURRENT_USER, L"HKCU", L"Software\\Classes");
    const std::wstring machineKeys[] = {
        L"Software\\Classes\\CLSID\\" + Clsid,
        L"Software\\Classes\\riVudezer.ZMRMenuHandler",
        L"Software\\Classes\\AppID\\" + std::wstring(RiVudezerAppIdText),
        L"Software\\Classes\\AppID\\RiVudezer.DLL",
        L"Software\\Classes\\TypeLib\\{BA479EDC-8167-49A9-95A0-E09393D31ED4}",
        L"Software\\Classes\\Interface\\{6F17D3F3-8EDE-4BDE-B9A6-1343079A4FD8}",
        L"Software\\Classes\\CLSID\\{6F17D3F3-8EDE-4BDE-B9A6-1343079A4FD8}",
        L"Software\\Classes\\*",
        ApprovedKey,
    };
    for (const std::wstring& key : machineKeys)
    {
        std::vector<std::wstring> part = Dump(HKEY_LOCAL_MACHINE, L"HKLM", key);
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::wstring ReadString(HKEY base, const std::wstring& path, const wchar_t* name)
{
    wchar_t text[1024] = {};
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(base, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS)
        return L"(none)";
    return text;
}

// Deletes path and then its parents up to "Software\Classes" while they hold
// nothing, so that every test starts from the state of a fresh profile
// rather than from an empty key list an earlier run left.
void RemoveEmptyChain(HKEY base, std::wstring path)
{
    while (path.size() > std::wstring(L"Software\\Classes").size())
    {
        UniqueKey key;
        if (RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS)
        {
            DWORD subkeys = 0, values = 0;
            RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr);
            key.Reset();
            if (subkeys != 0 || values != 0)
                return;
            RegDeleteKeyW(base, path.c_str());
        }
        path.erase(path.find_last_of(L'\\'));
    }
}

struct Scope
{
    const wchar_t* option;
    HKEY base;
    bool approves;
};

std::ostream& operator<<(std::ostream& out, const Scope& scope)
{
    return out << Narrow(scope.option);
}

class InstallerTest : public testing::TestWithParam<Scope>
{
  protected:
    InstallerTest() : installation_(FolderName().c_str())
    {
        // Every Windows profile has the user's classes key; a fresh Wine
        // prefix has it only once something has written below it.
        UniqueKey userClasses;
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_READ, nullptr,
                        userClasses.Put(), nullptr);
        RemoveEmptyChain(GetParam().base, L"Software\\Classes\\*\\shellex\\ContextMenuHandlers");
        for (const wchar_t* folder : {L"CLSID", L"AppID", L"TypeLib", L"Interface"})
            RemoveEmptyChain(HKEY_CURRENT_USER, std::wstring(L"Software\\Classes\\") + folder);
        for (const wchar_t* script : {L"install.cmd", L"uninstall.cmd"})
            CopyFileW((BinDir() + script).c_str(), (installation_.Dir() + script).c_str(), FALSE);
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
        return RunProgram(L"cmd.exe /s /c \"\"" + installation_.Dir() + script + L"\" " +
                          arguments + L"\"");
    }

    Installation installation_;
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
              installation_.Dll());
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, ApprovedKey, Clsid.c_str()),
              scope.approves ? L"RiVudezer" : L"(none)");
    if (scope.base == HKEY_LOCAL_MACHINE)
    {
        // The handler is reachable the way Explorer reaches it. (Wine's
        // HKEY_CLASSES_ROOT shows machine classes only, so a per-user
        // install cannot be activated here; on Windows it can.)
        CoInitialize(nullptr);
        {
            ComPtr<IContextMenu> handler;
            EXPECT_EQ(CoCreateInstance(CLSID_LumoDesktopIntegration, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IContextMenu, handler.PutVoid()),
                      S_OK);
        }
        CoFreeUnusedLibrariesEx(0, 0);
        CoUninitialize();
    }

    ProgramRun uninstall = Script(L"uninstall.cmd", scope.option);
    EXPECT_EQ(uninstall.exitCode, 0u) << Narrow(uninstall.output);
    const std::vector<std::wstring> after = RegistryState();
    EXPECT_EQ(after, before);
    for (const std::wstring& line : after)
        if (std::find(before.begin(), before.end(), line) == before.end())
            ADD_FAILURE() << "left behind: " << Narrow(line);
    for (const std::wstring& line : before)
        if (std::find(after.begin(), after.end(), line) == after.end())
            ADD_FAILURE() << "removed: " << Narrow(line);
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
        std::wstring line = L"\"" + installation_.Companion() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        const UniqueHandle thread(process.hThread);
        companion.Reset(process.hProcess);
    }
    for (int i = 0; i < 100 && installation_.CompanionLog().find(L"started") == std::wstring::npos;
         ++i)
        Sleep(50);

    EXPECT_EQ(Script(L"uninstall.cmd", scope.option).exitCode, 0u);
    EXPECT_EQ(WaitForSingleObject(companion.Get(), 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(companion.Get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_NE(installation_.CompanionLog().find(L"stopped"), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Scopes, InstallerTest,
                         testing::Values(Scope{L"/user", HKEY_CURRENT_USER, false},
                                         Scope{L"/machine", HKEY_LOCAL_MACHINE, true}));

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
