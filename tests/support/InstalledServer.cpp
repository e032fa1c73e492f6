#include "support/InstalledServer.h"

#include "identifiers/Identifiers.h"
#include "support/HandlerRegistration.h"
#include "support/ShellSelection.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

#include <psapi.h>
#include <shlobj.h>

#include <vector>

namespace
{
constexpr const wchar_t* DllFileName = ServerDllFileName;
constexpr const wchar_t* CompanionFileName = L"RaVedozud.exe";
constexpr const wchar_t* StandbyFileName = L"standby_companion.exe";
} // namespace

InstalledServer::InstalledServer(const wchar_t* folderName) : folder(MakeScratchDir(folderName))
{
    dllPath = folder + DllFileName;
    samplePath = folder + L"sample.txt";
    if (!Install() || !StartCompanion())
        return;
    server = std::make_unique<LoadedServer>(dllPath);
    if (!server->Loaded())
    {
        failure = L"the installed DLL does not load";
        return;
    }
    selection = ShellSelection({samplePath});
    if (!selection)
        failure = L"the shell gives no data object for the sample file";
}

InstalledServer::~InstalledServer()
{
    // Teardown runs backwards from the constructor: the data object, the DLL, the companion, then
    // the registration. RegDeleteTreeW takes the class key together with the InprocServer32 key
    // below it.
    selection.Reset();
    server.reset();
    StopCompanion();
    RegDeleteTreeW(HKEY_CLASSES_ROOT, HandlerClassKey().c_str());
}

bool InstalledServer::Install()
{
    const std::wstring bin = BinDir();
    if (!CopyFileW((bin + DllFileName).c_str(), dllPath.c_str(), FALSE))
    {
        failure = L"no built DLL to install from " + bin;
        return false;
    }
    // The standby program is copied under the companion's file name, because a running companion
    // is recognised by its module name.
    if (!CopyFileW((bin + StandbyFileName).c_str(), (folder + CompanionFileName).c_str(), FALSE))
    {
        failure = L"no standby companion to install from " + bin;
        return false;
    }
    WriteTextFile(samplePath, L"A file to right-click.\n");

    // The class key as registration writes it, reduced to what the handler
    // and COM's activation read: the module path and the threading model.
    if (!RegisterHandlerAt(dllPath, L"Apartment"))
    {
        failure = L"the class cannot be registered";
        return false;
    }
    return true;
}

void InstalledServer::StopCompanion()
{
    if (!companion)
        return;
    TerminateProcess(companion.Get(), 0);
    // TerminateProcess returns before the process is gone; the wait keeps a caller from still
    // finding it in the process list.
    WaitForSingleObject(companion.Get(), 5000);
    companion.Reset();
    companionId = 0;
}

bool InstalledServer::RestartCompanion()
{
    StopCompanion();
    return StartCompanion();
}

bool InstalledServer::ReplaceCompanion()
{
    // Ownership moves to a local, so StartCompanion can put the new process into companion while
    // this handle still refers to the old one. An open handle also keeps Windows from giving the
    // old identifier to the new process.
    UniqueHandle old(companion.Release());
    if (!StartCompanion())
        return false;
    if (old)
    {
        TerminateProcess(old.Get(), 0);
        WaitForSingleObject(old.Get(), 5000);
    }
    return true;
}

unsigned InstalledServer::StopStartedCompanions()
{
    const std::wstring installed = folder + CompanionFileName;
    std::vector<DWORD> ids(1000);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes))
        return 0;
    unsigned stopped = 0;
    // EnumProcesses reports bytes, not entries: 800 bytes are 200 identifiers.
    for (size_t i = 0; i < bytes / sizeof(DWORD); ++i)
    {
        // Identifier 0 is the system's idle process, and companionId is the standby companion,
        // which must survive this call.
        if (ids[i] == 0 || ids[i] == companionId)
            continue;
        UniqueHandle process(OpenProcess(
            PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ids[i]));
        wchar_t image[1024];
        DWORD units = 1024;
        // The full path is compared, so a program of the same name in another folder is left
        // alone. Case is ignored, as in Windows paths. Processes that cannot be opened are
        // skipped.
        if (!process || !QueryFullProcessImageNameW(process.Get(), 0, image, &units) ||
            _wcsicmp(image, installed.c_str()) != 0)
            continue;
        TerminateProcess(process.Get(), 0);
        WaitForSingleObject(process.Get(), 5000);
        ++stopped;
    }
    return stopped;
}

bool InstalledServer::StartCompanion()
{
    // The quotes keep a folder name with spaces in one argument. The lifetime of 3600000 ms is one
    // hour.
    std::wstring command = L"\"" + folder + CompanionFileName + L"\" --parent " +
                           std::to_wstring(GetCurrentProcessId()) + L" --lifetime-ms 3600000";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &startup, &process))
    {
        failure = L"the standby companion does not start";
        return false;
    }
    const UniqueHandle thread(process.hThread);
    // Stored before the wait below, so a companion that starts but is never seen can still be
    // ended by StopCompanion.
    companion.Reset(process.hProcess);
    companionId = process.dwProcessId;
    if (!WaitUntilCompanionVisible(10000))
    {
        failure = L"the standby companion is not seen by its module name";
        return false;
    }
    return true;
}

// The handler looks for the companion by the base name of its first module;
// a process that has only just been created may not list its modules yet.
bool InstalledServer::WaitUntilCompanionVisible(DWORD timeoutMs) const
{
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, companionId));
    if (!process)
        return false;
    return WaitUntil(
        [&] {
            HMODULE first = nullptr;
            DWORD needed = 0;
            wchar_t name[256] = {};
            // Room for one module is enough: EnumProcessModules fills what fits, and the first
            // module is the executable itself. Until the new process has got that far the call can
            // fail, which just means another try.
            return EnumProcessModules(process.Get(), &first, sizeof(first), &needed) &&
                   first != nullptr && GetModuleBaseNameW(process.Get(), first, name, 255) != 0 &&
                   _wcsicmp(name, CompanionFileName) == 0;
        },
        timeoutMs);
}

ComPtr<IContextMenu> InstalledServer::NewHandler() const
{
    return server ? server->NewHandlerFor(selection.Get()) : nullptr;
}

ComPtr<IContextMenu> InstalledServer::NewHandlerFor(const std::wstring& path) const
{
    return server ? server->NewHandlerFor(std::vector<std::wstring>{path}) : nullptr;
}

ComPtr<IContextMenu> InstalledServer::NewHandlerThroughCom() const
{
    ComPtr<IContextMenu> handler;
    // COM finds the DLL through the InprocServer32 key that Install wrote, not through the module
    // already loaded in server. The initialisation afterwards is the same as for the other
    // handlers.
    if (FAILED(CoCreateInstance(CLSID_LumoDesktopIntegration, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IContextMenu, handler.PutVoid())))
        return nullptr;
    return LoadedServer::Initialized(std::move(handler), selection.Get());
}

HRESULT InstalledServer::CanUnloadNow() const
{
    return server ? server->CanUnloadNow() : E_UNEXPECTED;
}

bool InstalledServer::Unload(DWORD timeoutMs)
{
    if (!server)
        return true;
    const ULONGLONG start = GetTickCount64();
    // The DLL is let go only after it agrees. On a timeout it stays loaded and server stays
    // usable, so the caller may release what it holds and try again.
    if (!WaitUntil([this] { return CanUnloadNow() == S_OK; }, timeoutMs))
        return false;
    // Unloads on purpose: the point is to see the module leave.
    server.reset();
    // A thread of the DLL that still holds its own reference takes the module
    // with it when it leaves.
    const ULONGLONG spent = GetTickCount64() - start;
    // Both waits share one limit: with 5000 ms allowed and 1200 spent, 3800 are left. If the time
    // is used up the result is 0, where a plain unsigned subtraction would wrap to a huge wait.
    const DWORD left = spent < timeoutMs ? static_cast<DWORD>(timeoutMs - spent) : 0;
    // GetModuleHandleW adds no reference, so asking repeatedly does not itself keep the module
    // loaded. The full path keeps a copy from another folder from being taken for this one.
    return WaitUntil([this] { return GetModuleHandleW(dllPath.c_str()) == nullptr; }, left);
}
