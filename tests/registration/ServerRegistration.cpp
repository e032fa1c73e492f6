#include "ServerRegistration.h"

#include "RegistryDump.h"
#include "identifiers/Identifiers.h"
#include "platform/Raii.h"
#include "support/TestPaths.h"

#include <oleauto.h>

#include <algorithm>

namespace
{
// Paths beyond MAX_PATH need the long-path form for file functions.
std::wstring LongForm(const std::wstring& path)
{
    // With this prefix Windows takes the path as it stands, so it must be absolute, use
    // backslashes and hold no "." or ".." parts.
    return L"\\\\?\\" + path;
}

void CreateFolders(const std::wstring& folder)
{
    // The search starts at index 3 to step over the drive's "C:\". For C:\a\b it finds the
    // backslash at 4 and creates C:\a; the call after the loop creates C:\a\b. A folder that
    // already exists only makes its call fail, which does no harm.
    for (size_t slash = folder.find(L'\\', 3); slash != std::wstring::npos;
         slash = folder.find(L'\\', slash + 1))
        CreateDirectoryW(LongForm(folder.substr(0, slash)).c_str(), nullptr);
    CreateDirectoryW(LongForm(folder).c_str(), nullptr);
}

std::wstring Under(const ClassesKey& classes, const std::wstring& path)
{
    return std::wstring(classes.path) + L"\\" + path;
}
} // namespace

std::wstring CopyServerTo(const std::wstring& folder)
{
    CreateFolders(folder);
    std::wstring copy = folder + L"\\" + ServerDllFileName;
    CopyFileW(LongForm(LoadedServer::BuiltPath()).c_str(), LongForm(copy).c_str(), FALSE);
    return copy;
}

int RunRegsvr32(const std::wstring& arguments, const std::wstring& dllPath)
{
    // CreateProcessW may write to its command line buffer, so the string is not const and is
    // passed through data().
    std::wstring commandLine = L"regsvr32.exe " + arguments + L" \"" + dllPath + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    const UniqueHandle thread(process.hThread);
    const UniqueHandle regsvr32(process.hProcess);
    // This value survives a timeout: the process is then ended with code 1, but -1 is what the
    // caller gets.
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(regsvr32.Get(), 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(regsvr32.Get(), &exitCode);
    else
        TerminateProcess(regsvr32.Get(), 1);
    return static_cast<int>(exitCode);
}

std::wstring GuidText(const GUID& guid)
{
    // A GUID in braces takes 38 characters and the terminating zero makes 39, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, ARRAYSIZE(text));
    return text;
}

std::wstring ClassIdText()
{
    return LumoDesktopIntegrationClsidText;
}

std::wstring AppIdText()
{
    return RiVudezerAppIdText;
}

Lines DumpScriptKeys(const ClassesKey& classes)
{
    return DumpRegistryKeys(classes.base, classes.path,
                            {L"AppID\\" + AppIdText(), L"AppID\\RiVudezer.DLL",
                             L"CLSID\\" + ClassIdText(), LumoDesktopIntegrationProgId});
}

Lines ExpectedScriptKeys(const std::wstring& dllPath)
{
    const std::wstring appId = AppIdText();
    const std::wstring classKey = L"CLSID\\" + ClassIdText();
    const std::wstring progId = LumoDesktopIntegrationProgId;
    Lines lines{
        L"AppID\\" + appId + L" = RiVudezer",
        L"AppID\\RiVudezer.DLL",
        L"AppID\\RiVudezer.DLL [AppID] = " + appId,
        classKey + L" = " + progId,
        classKey + L"\\InprocServer32 = " + dllPath,
        classKey + L"\\InprocServer32 [ThreadingModel] = Apartment",
        classKey + L"\\ProgID = " + progId,
        progId + L" = " + LumoDesktopIntegrationDescription,
        progId + L"\\CLSID = " + ClassIdText(),
    };
    // The list above is grouped by key for reading, while the dumps are sorted: there
    // AppID\RiVudezer.DLL comes before the key named by the AppID itself.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::wstring RegisteredTypeLibraryPath()
{
    UniqueBstr path;
    if (FAILED(QueryPathOfRegTypeLib(LIBID_RiVudezerLib, 1, 0, 0, path.Put())))
        return {};
    std::wstring result = path.Text();
    // Some systems count the terminating zero in the BSTR's length.
    while (!result.empty() && result.back() == L'\0')
        result.pop_back();
    return result;
}

bool ProxyStubRegistered(const ClassesKey& classes)
{
    // The presence of the interface's key is the whole test; the values under it are not looked
    // at.
    return RegistryKeyExists(classes.base,
                             Under(classes, L"Interface\\" + GuidText(IID_Iasdf_Value)));
}

Lines RegistrationKeys()
{
    // The interface identifier appears twice because the proxy class uses it as its own CLSID. A
    // key that registration starts to write must be added here, or it would outlive
    // RemoveRegistration and go unseen by ExistingRegistrationKeys.
    return {L"CLSID\\" + ClassIdText(),
            LumoDesktopIntegrationProgId,
            L"AppID\\" + AppIdText(),
            L"AppID\\RiVudezer.DLL",
            L"TypeLib\\" + GuidText(LIBID_RiVudezerLib),
            L"Interface\\" + GuidText(IID_Iasdf_Value),
            L"CLSID\\" + GuidText(IID_Iasdf_Value)};
}

Lines ExistingRegistrationKeys(const ClassesKey& classes)
{
    Lines existing;
    for (const std::wstring& key : RegistrationKeys())
        if (RegistryKeyExists(classes.base, Under(classes, key)))
            existing.push_back(key);
    return existing;
}

std::wstring TypeLibraryPathUnder(const ClassesKey& classes)
{
    return ReadRegistryString(classes.base,
                              Under(classes, L"TypeLib\\" + GuidText(LIBID_RiVudezerLib) +
                                                 L"\\1.0\\0\\" +
                                                 (sizeof(void*) == 4 ? L"win32" : L"win64")),
                              L"");
}

std::wstring ServerPathInOtherView(const ClassesKey& classes)
{
    constexpr REGSAM otherView = sizeof(void*) == 4 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    UniqueKey key;
    if (RegOpenKeyExW(classes.base,
                      Under(classes, L"CLSID\\" + ClassIdText() + L"\\InprocServer32").c_str(), 0,
                      KEY_QUERY_VALUE | otherView, key.Put()) != ERROR_SUCCESS)
        return {};
    wchar_t path[MAX_PATH + 1] = {};
    DWORD bytes = sizeof(path) - sizeof(wchar_t);
    if (RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path),
                         &bytes) != ERROR_SUCCESS)
        return {};
    return path;
}

void RemoveRegistration()
{
    // Only the listed keys go; shared parents such as CLSID and AppID stay, and keys that do not
    // exist are passed over.
    for (const ClassesKey& classes : {MachineClasses, UserClasses})
        for (const std::wstring& key : RegistrationKeys())
            RemoveRegistryTree(classes.base, Under(classes, key));
}
