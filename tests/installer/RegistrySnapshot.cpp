#include "RegistrySnapshot.h"

#include "identifiers/Identifiers.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
void DumpKey(HKEY key, const std::wstring& name, REGSAM view, std::vector<std::wstring>& out)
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
        if (RegOpenKeyExW(key, subName, 0, KEY_READ | view, sub.Put()) == ERROR_SUCCESS)
            DumpKey(sub.Get(), name + L"\\" + subName, view, out);
    }
}

// Where Windows keeps the renames and deletions that are to be done at the next start.
const wchar_t* const PendingKey = L"System\\CurrentControlSet\\Control\\Session Manager";
const wchar_t* const PendingValue = L"PendingFileRenameOperations";
} // namespace

std::vector<std::wstring> Dump(HKEY base, const std::wstring& label, const std::wstring& path,
                               REGSAM view)
{
    std::vector<std::wstring> out;
    UniqueKey key;
    if (RegOpenKeyExW(base, path.c_str(), 0, KEY_READ | view, key.Put()) == ERROR_SUCCESS)
        DumpKey(key.Get(), label + L"\\" + path, view, out);
    return out;
}

std::vector<std::wstring> RegistryState()
{
    std::vector<std::wstring> all = Dump(HKEY_CURRENT_USER, L"HKCU", L"Software\\Classes");
    const std::wstring machineKeys[] = {
        L"Software\\Classes\\CLSID\\" + std::wstring(LumoDesktopIntegrationClsidText),
        L"Software\\Classes\\" + std::wstring(LumoDesktopIntegrationProgId),
        L"Software\\Classes\\AppID\\" + std::wstring(RiVudezerAppIdText),
        L"Software\\Classes\\AppID\\RiVudezer.DLL",
        L"Software\\Classes\\TypeLib\\" + std::wstring(RiVudezerLibIdText),
        L"Software\\Classes\\Interface\\" + std::wstring(IasdfIidText),
        L"Software\\Classes\\CLSID\\" + std::wstring(IasdfIidText),
        L"Software\\Classes\\*",
        L"Software\\Classes\\Directory\\shellex",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
    };
    // Both views: the 32-bit DLL is registered in the 32-bit one.
    for (const std::wstring& key : machineKeys)
        for (const auto& [label, view] :
             {std::pair<const wchar_t*, REGSAM>{L"HKLM", 0},
              std::pair<const wchar_t*, REGSAM>{L"HKLM32", KEY_WOW64_32KEY}})
        {
            std::vector<std::wstring> part = Dump(HKEY_LOCAL_MACHINE, label, key, view);
            all.insert(all.end(), part.begin(), part.end());
        }
    std::sort(all.begin(), all.end());
    return all;
}

// An empty name reads the key's default value. A missing key, a missing value and a text too long
// for the buffer all give the same "(none)".
std::wstring ReadString(HKEY base, const std::wstring& path, const wchar_t* name)
{
    wchar_t text[1024] = {};
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    if (RegGetValueW(base, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS)
        return L"(none)";
    return text;
}

std::wstring ReadString32(HKEY base, const std::wstring& path, const wchar_t* name)
{
    UniqueKey key;
    if (RegOpenKeyExW(base, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, key.Put()) !=
        ERROR_SUCCESS)
        return L"(none)";
    return ReadString(key.Get(), L"", name);
}

// The path must lie below Software\Classes, as the length is the only stop. From
// Software\Classes\*\shellex\ContextMenuHandlers it tries that key, then shellex, then *, and ends
// at Software\Classes without touching it. A missing key does not end the climb; one with content
// does.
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
            // A deleted key lingers until its last handle is closed, so this one is closed first.
            key.Reset();
            if (subkeys != 0 || values != 0)
                return;
            RegDeleteKeyW(base, path.c_str());
        }
        path.erase(path.find_last_of(L'\\'));
    }
}

void StartFromFreshProfile()
{
    // A fresh Wine prefix has the user's classes key only once something has
    // written below it, and no approved list; Windows has both, never empty
    // (the user's classes hold "Local Settings", the list the system's own
    // extensions), so an uninstall that tidies emptied keys never takes them.
    UniqueKey created;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\Local Settings", 0, nullptr, 0,
                    KEY_READ, nullptr, created.Put(), nullptr);
    // The approved list is kept in each registry view.
    for (const REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}})
        if (RegCreateKeyExW(
                HKEY_LOCAL_MACHINE,
                L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", 0,
                nullptr, 0, KEY_SET_VALUE | view, nullptr, created.Put(), nullptr) == ERROR_SUCCESS)
        {
            const wchar_t name[] = L"{5A6E3F0C-2B7D-4C1E-9F84-0D3B6A2E7C51}";
            const wchar_t text[] = L"Another vendor's extension";
            RegSetValueExW(created.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           sizeof(text));
        }
    for (HKEY base : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const wchar_t* key : {L"Software\\Classes\\*\\shellex\\ContextMenuHandlers",
                                   L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers"})
            RemoveEmptyChain(base, key);
    for (const wchar_t* folder : {L"CLSID", L"AppID", L"TypeLib", L"Interface"})
        RemoveEmptyChain(HKEY_CURRENT_USER, std::wstring(L"Software\\Classes\\") + folder);
}

// A changed value is reported twice, its new line as left behind and its old one as removed. Order
// and repeated lines do not count.
void ExpectSameState(const std::vector<std::wstring>& before,
                     const std::vector<std::wstring>& after)
{
    for (const std::wstring& line : after)
        if (std::find(before.begin(), before.end(), line) == before.end())
            ADD_FAILURE() << "left behind: " << Narrow(line);
    for (const std::wstring& line : before)
        if (std::find(after.begin(), after.end(), line) == after.end())
            ADD_FAILURE() << "removed: " << Narrow(line);
}

unsigned long long FileIndex(const std::wstring& path)
{
    // No access rights are requested, only the file's information, so this also works on a DLL
    // that a program has loaded. A rename within the volume keeps the index.
    UniqueHandle file(CreateFileW(path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file || !GetFileInformationByHandle(file.Get(), &information))
        return 0;
    return (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
           information.nFileIndexLow;
}

// Whatever holds the copies must have ended first, since an entry is dropped even when its file
// cannot be deleted.
void RemovePendingDeletions(const std::wstring& folder)
{
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PendingKey, 0, KEY_READ | KEY_WRITE, key.Put()) !=
        ERROR_SUCCESS)
        return;
    std::vector<wchar_t> data(32768);
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t)), type = 0;
    if (RegQueryValueExW(key.Get(), PendingValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS)
        return;
    // Pairs of a source ("\??\C:\...") and a destination (empty: delete).
    std::vector<std::wstring> texts;
    for (size_t i = 0; i < bytes / sizeof(wchar_t);)
    {
        std::wstring text(data.data() + i);
        i += text.size() + 1;
        texts.push_back(text);
    }
    // The list's closing zero reads as one more empty text. A single deletion splits into source,
    // empty, empty; dropping one leaves the pair, whose empty destination must stay.
    while (!texts.empty() && texts.back().empty() && texts.size() % 2 != 0)
        texts.pop_back();
    std::wstring kept;
    for (size_t i = 0; i + 1 < texts.size(); i += 2)
    {
        const std::wstring path = texts[i].rfind(L"\\??\\", 0) == 0 ? texts[i].substr(4) : texts[i];
        // A path shorter than the folder compares as unequal. The folder should end in a
        // backslash, or siblings whose names begin alike would match too.
        if (texts[i + 1].empty() &&
            CompareStringOrdinal(
                path.c_str(), static_cast<int>(std::min(path.size(), folder.size())),
                folder.c_str(), static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL)
        {
            DeleteFileW(path.c_str());
            continue;
        }
        kept += texts[i] + L'\0' + texts[i + 1] + L'\0';
    }
    if (kept.empty())
        RegDeleteValueW(key.Get(), PendingValue);
    else
    {
        // Each text already has its zero; this one ends the list.
        kept += L'\0';
        RegSetValueExW(key.Get(), PendingValue, 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(kept.data()),
                       static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
}

std::wstring X86BinDir()
{
    const wchar_t* dir = _wgetenv(L"RIVUDEZER_X86_BIN");
    if (dir == nullptr || *dir == L'\0')
        return {};
    std::wstring text = dir;
    if (text.back() != L'\\')
        text += L'\\';
    return text;
}

HeldDll::HeldDll(const std::wstring& dll, const std::wstring& holder)
{
    const std::wstring marker = MakeScratchDir(L"hold-dll") + L"loaded";
    const std::wstring program = holder.empty() ? BinDir() + L"hold_dll.exe" : holder;
    std::wstring line = L"\"" + program + L"\" \"" + dll + L"\" \"" + marker + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started))
        return;
    const UniqueHandle thread(started.hThread);
    process.Reset(started.hProcess);
    // A wide bound: only a hang detector.
    for (int i = 0; i < 400 && !loaded; ++i)
    {
        loaded = GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!loaded && WaitForSingleObject(process.Get(), 50) == WAIT_OBJECT_0)
            return;
    }
}

HeldDll::~HeldDll()
{
    if (process)
    {
        TerminateProcess(process.Get(), 0);
        // TerminateProcess returns before the process is gone, and until then the DLL stays mapped
        // and its file cannot be deleted.
        WaitForSingleObject(process.Get(), 10000);
    }
}
