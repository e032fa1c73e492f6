/*
 * Sets up a working installation of the handler for the benchmarks and takes it down again. The
 * constructor copies the DLL and a stand-by companion into a scratch folder, registers the class,
 * starts the companion, loads the DLL and makes a shell selection of a sample file; the first step
 * that fails leaves its reason in failure_ and ends the setup. Handlers are then made either
 * straight from the loaded module or through COM, and both ways end in the same initialisation
 * with that selection. Handlers must be released before the module is unloaded, as their code
 * lives in it.
 */
#include "InstalledServer.h"

#include "identifiers/Identifiers.h"
#include "support/ShellSelection.h"
#include "support/TestPaths.h"

#include <psapi.h>
#include <shlobj.h>

#include <vector>

namespace
{
constexpr const wchar_t* DllFileName = L"RiVudezer.dll";
constexpr const wchar_t* CompanionFileName = L"RaVedozud.exe";
constexpr const wchar_t* StandbyFileName = L"standby_companion.exe";

bool SetStringValue(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The size is in bytes and counts the terminating zero, as REG_SZ data requires. A null name
    // sets the key's default value.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

template <typename Function> Function Export(HMODULE module, const char* name)
{
    // The result is null when the module has no such export, so callers check it. Function must
    // match the export's signature and calling convention.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
} // namespace

std::wstring HandlerClassKey()
{
    return std::wstring(L"CLSID\\") + LumoDesktopIntegrationClsidText;
}

InstalledServer::InstalledServer(const wchar_t* folderName) : folder_(MakeScratchDir(folderName))
{
    // File names are appended directly, so folder_ has to end with a separator.
    dllPath_ = folder_ + DllFileName;
    samplePath_ = folder_ + L"sample.txt";
    if (!Install() || !StartCompanion())
        return;
    module_ = LoadLibraryW(dllPath_.c_str());
    if (module_ == nullptr)
    {
        failure_ = L"the installed DLL does not load";
        return;
    }
    selection_ = ShellSelection({samplePath_});
    if (!selection_)
        failure_ = L"the shell gives no data object for the sample file";
}

InstalledServer::~InstalledServer()
{
    // Runs after a setup that stopped halfway too, so each step copes with what was never made.
    // Deleting the key removes its subkeys with it.
    selection_.Reset();
    if (module_ != nullptr)
        FreeLibrary(module_);
    StopCompanion();
    RegDeleteTreeW(HKEY_CLASSES_ROOT, HandlerClassKey().c_str());
}

bool InstalledServer::Install()
{
    const std::wstring bin = BinDir();
    if (!CopyFileW((bin + DllFileName).c_str(), dllPath_.c_str(), FALSE))
    {
        failure_ = L"no built DLL to install from " + bin;
        return false;
    }
    // The stand-by program is copied under the companion's file name, because that name is what
    // the process is recognised by.
    if (!CopyFileW((bin + StandbyFileName).c_str(), (folder_ + CompanionFileName).c_str(), FALSE))
    {
        failure_ = L"no standby companion to install from " + bin;
        return false;
    }
    WriteTextFile(samplePath_, L"A file to right-click.\n");

    // The class key as registration writes it, reduced to what the handler
    // and COM's activation read: the module path and the threading model.
    UniqueKey key;
    const std::wstring serverKey = HandlerClassKey() + L"\\InprocServer32";
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, serverKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                        key.Put(), nullptr) != ERROR_SUCCESS ||
        !SetStringValue(key.Get(), nullptr, dllPath_) ||
        !SetStringValue(key.Get(), L"ThreadingModel", L"Apartment"))
    {
        failure_ = L"the class cannot be registered";
        return false;
    }
    return true;
}

void InstalledServer::StopCompanion()
{
    if (!companion_)
        return;
    // Termination only begins with this call; the wait, of at most 5 seconds, lets the process be
    // gone before a caller starts the next one or measures without it.
    TerminateProcess(companion_.Get(), 0);
    WaitForSingleObject(companion_.Get(), 5000);
    companion_.Reset();
    companionId_ = 0;
}

bool InstalledServer::RestartCompanion()
{
    StopCompanion();
    return StartCompanion();
}

bool InstalledServer::ReplaceCompanion()
{
    // The old process is set aside and ended only after the new one is visible, so a companion is
    // running throughout. Releasing the handle first matters: StartCompanion puts the new process
    // into companion_ and would otherwise drop the old handle.
    UniqueHandle old(companion_.Release());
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
    // Ends the processes that run from the installed companion file, except the one this object
    // started, and returns how many there were. Comparing the full path spares programs of the
    // same name in other folders.
    const std::wstring installed = folder_ + CompanionFileName;
    std::vector<DWORD> ids(1000);
    DWORD bytes = 0;
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes))
        return 0;
    unsigned stopped = 0;
    for (size_t i = 0; i < bytes / sizeof(DWORD); ++i)
    {
        // After StopCompanion companionId_ is 0, so then no companion is exempt.
        if (ids[i] == 0 || ids[i] == companionId_)
            continue;
        UniqueHandle process(OpenProcess(
            PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, ids[i]));
        wchar_t image[1024];
        DWORD units = 1024;
        // Processes that may not be opened, or that have ended since the list was taken, are
        // passed over.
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
    // With no separate application name the quoted path at the front selects the program, and
    // CreateProcessW needs a buffer it may write to, hence command.data(). The lifetime passed is
    // one hour.
    std::wstring command = L"\"" + folder_ + CompanionFileName + L"\" --parent " +
                           std::to_wstring(GetCurrentProcessId()) + L" --lifetime-ms 3600000";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder_.c_str(), &startup, &process))
    {
        failure_ = L"the standby companion does not start";
        return false;
    }
    CloseHandle(process.hThread);
    // Stored before the wait, so that the destructor still ends a companion that never became
    // visible.
    companion_.Reset(process.hProcess);
    companionId_ = process.dwProcessId;
    if (!WaitUntilCompanionVisible(10000))
    {
        failure_ = L"the standby companion is not seen by its module name";
        return false;
    }
    return true;
}

// The handler looks for the companion by the base name of its first module;
// a process that has only just been created may not list its modules yet.
bool InstalledServer::WaitUntilCompanionVisible(DWORD timeoutMs) const
{
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, companionId_));
    if (!process)
        return false;
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    do
    {
        HMODULE first = nullptr;
        DWORD needed = 0;
        wchar_t name[256] = {};
        // Room for one module is enough, since the first one listed is the executable itself. The
        // check runs at least once, even with a timeout of 0.
        if (EnumProcessModules(process.Get(), &first, sizeof(first), &needed) && first != nullptr &&
            GetModuleBaseNameW(process.Get(), first, name, 255) != 0 &&
            _wcsicmp(name, CompanionFileName) == 0)
            return true;
        Sleep(10);
    } while (GetTickCount64() < deadline);
    return false;
}

ComPtr<IContextMenu> InstalledServer::Initialized(ComPtr<IContextMenu> handler) const
{
    if (!handler)
        return nullptr;
    // Callers get either a handler that accepted the selection or null, never one half set up.
    ComPtr<IShellExtInit> init;
    if (FAILED(handler.As(IID_IShellExtInit, init)) ||
        FAILED(init->Initialize(nullptr, selection_.Get(), nullptr)))
        return nullptr;
    return handler;
}

ComPtr<IContextMenu> InstalledServer::NewHandler() const
{
    if (module_ == nullptr)
        return nullptr;
    // Goes through the DLL's own class factory, without COM's class lookup or the registry.
    auto getClassObject = Export<GetClassObjectFunction>(module_, "DllGetClassObject");
    if (getClassObject == nullptr)
        return nullptr;
    ComPtr<IClassFactory> factory;
    if (FAILED(getClassObject(CLSID_LumoDesktopIntegration, IID_IClassFactory, factory.PutVoid())))
        return nullptr;
    ComPtr<IContextMenu> handler;
    if (FAILED(factory->CreateInstance(nullptr, IID_IContextMenu, handler.PutVoid())))
        return nullptr;
    return Initialized(std::move(handler));
}

ComPtr<IContextMenu> InstalledServer::NewHandlerThroughCom() const
{
    ComPtr<IContextMenu> handler;
    // COM finds the DLL by the class key that Install wrote and takes its own hold on it, apart
    // from module_.
    if (FAILED(CoCreateInstance(CLSID_LumoDesktopIntegration, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IContextMenu, handler.PutVoid())))
        return nullptr;
    return Initialized(std::move(handler));
}

HRESULT InstalledServer::CanUnloadNow() const
{
    // The error code differs from S_OK, so a missing module or export is never taken for
    // permission to unload.
    if (module_ == nullptr)
        return E_UNEXPECTED;
    auto canUnloadNow = Export<CanUnloadNowFunction>(module_, "DllCanUnloadNow");
    return canUnloadNow != nullptr ? canUnloadNow() : E_UNEXPECTED;
}

bool InstalledServer::Unload(DWORD timeoutMs)
{
    if (module_ == nullptr)
        return true;
    // One deadline covers both waits: first until the DLL agrees to go, then until it has left the
    // process. If the DLL does not agree in time, module_ stays loaded and usable.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (CanUnloadNow() != S_OK)
    {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(10);
    }
    FreeLibrary(module_);
    // Cleared at once, so the destructor does not free the module a second time and NewHandler
    // returns null from here on.
    module_ = nullptr;
    // A thread of the DLL that still holds its own reference takes the module
    // with it when it leaves.
    while (GetModuleHandleW(dllPath_.c_str()) != nullptr)
    {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(10);
    }
    return true;
}
