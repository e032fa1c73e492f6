#include "link/CompanionLink.h"

#include "link/LinkState.h"
#include "link/Messages.h"
#include "platform/Raii.h"
#include "server/Identifiers.h"

#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <new>

namespace
{
constexpr DWORD MaxProcesses = 1000;
constexpr DWORD BaseNameUnits = 256;
// Longer image paths are left to the module test.
constexpr DWORD ImagePathUnits = 1024;
// The registered module path is read into 2048 bytes: at most 1024 units.
// One more unit holds the zero behind a value stored without one.
constexpr DWORD ModulePathBytes = 2048;
using ModulePathBuffer = wchar_t[ModulePathBytes / sizeof(wchar_t) + 1];

// The thread whose COM initialisation the current link holds, 0 when it
// holds none. Only that thread can balance it. The set-up and the teardown
// may run on different threads.
std::atomic<DWORD> comThreadId{0};

void InitializeComOnThisThread()
{
    // S_FALSE (already initialised here) needs balancing as well; a thread
    // of the other concurrency model refuses and holds nothing of ours.
    if (SUCCEEDED(CoInitialize(nullptr)))
        comThreadId = GetCurrentThreadId();
}

// Balances the set-up's initialisation when called on its thread; another
// thread's initialisation stays with that thread, which may still use COM.
void ReleaseComInitialization()
{
    const DWORD thread = comThreadId.exchange(0);
    if (thread != 0 && thread == GetCurrentThreadId())
        CoUninitialize();
}

// The default value of the handler's InprocServer32 key: the full path of the
// handler's module as registration wrote it. Writes at most 1024 units plus a
// terminating zero into modulePath; false when there is no usable text.
bool ReadRegisteredModulePath(ModulePathBuffer& modulePath)
{
    CoTaskString clsidText;
    if (FAILED(StringFromCLSID(CLSID_LumoDesktopIntegration, clsidText.Put())) || !clsidText)
        return false;

    wchar_t keyPath[96];
    if (swprintf(keyPath, sizeof(keyPath) / sizeof(keyPath[0]), L"CLSID\\%ls\\InprocServer32",
                 clsidText.Get()) < 0)
        return false;

    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath, 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return false;

    DWORD type = 0;
    DWORD bytes = ModulePathBytes;
    if (RegQueryValueExW(key.Get(), L"", nullptr, &type, reinterpret_cast<BYTE*>(modulePath),
                         &bytes) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    // A value stored without its terminating zero ends where its data ends.
    modulePath[bytes <= ModulePathBytes ? bytes / sizeof(wchar_t) : 0] = L'\0';
    return true;
}

// The registered module's folder (up to and including its last backslash)
// plus the companion's file name; a value without a backslash leaves the
// file name alone. Null when there is no usable registration.
CoTaskString CompanionPathFromRegistration()
{
    ModulePathBuffer modulePath = {};
    if (!ReadRegisteredModulePath(modulePath))
        return {};

    const wchar_t* lastBackslash = wcsrchr(modulePath, L'\\');
    const size_t folderUnits = lastBackslash != nullptr ? lastBackslash - modulePath + 1 : 0;
    const size_t nameUnits = wcslen(CompanionFileName);
    CoTaskString path(
        static_cast<wchar_t*>(CoTaskMemAlloc((folderUnits + nameUnits + 1) * sizeof(wchar_t))));
    if (!path)
        return {};
    wmemcpy(path.Get(), modulePath, folderUnits);
    wmemcpy(path.Get() + folderUnits, CompanionFileName, nameUnits + 1);
    return path;
}

// The process in which the companion was last found, 0 for none.
std::atomic<DWORD> lastCompanionProcessId{0};

// The executable's base name as the kernel knows it, into name; false when
// it cannot be read (a path longer than the buffer among them).
bool ReadImageBaseName(HANDLE process, wchar_t (&name)[ImagePathUnits])
{
    DWORD units = ImagePathUnits;
    if (!QueryFullProcessImageNameW(process, 0, name, &units) || units == 0)
        return false;
    const wchar_t* lastBackslash = wcsrchr(name, L'\\');
    if (lastBackslash != nullptr)
        wmemmove(name, lastBackslash + 1, wcslen(lastBackslash + 1) + 1);
    return true;
}

bool IsCompanionProcess(DWORD processId)
{
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process)
        return false;
    // Reading a process's module list means reading its memory piece by
    // piece, which under Wine costs about a millisecond a process; the image
    // name is one question to the kernel. The image is the file the first
    // module was loaded from, so a process whose image bears another name is
    // not the companion; a matching or unreadable one goes on to the module
    // test, which alone decides.
    wchar_t imageName[ImagePathUnits];
    if (ReadImageBaseName(process.Get(), imageName) && _wcsicmp(imageName, CompanionFileName) != 0)
        return false;
    // The first module is the process's executable.
    HMODULE executable = nullptr;
    DWORD needed = 0;
    if (!EnumProcessModules(process.Get(), &executable, sizeof(executable), &needed) ||
        needed == 0 || executable == nullptr)
        return false;
    wchar_t baseName[BaseNameUnits] = {};
    if (GetModuleBaseNameW(process.Get(), executable, baseName, BaseNameUnits - 1) == 0)
        return false;
    return _wcsicmp(baseName, CompanionFileName) == 0;
}

// A program path of MAX_PATH units or more cannot be started through the
// shell, and handing one to ShellExecuteW has been seen to overrun the
// shell's own path buffers inside the host process.
bool CanStartFrom(const CoTaskString& path)
{
    return path && wcslen(path.Get()) < MAX_PATH;
}

// Creates the channel and finds the companion; the link counts as set up only
// once it has a channel.
void SetUpLink()
{
    InitializeComOnThisThread();
    linkState.channel.reset(new (std::nothrow) DesktopChannel());
    if (!linkState.channel)
    {
        ReleaseComInitialization();
        return;
    }
    linkState.companionPath = CompanionPathFromRegistration();
    linkState.linkOpen.store(true);
}
} // namespace

void OpenCompanionLink() noexcept
{
    if (linkState.linkOpen.load())
        EndMenuUpdateThread();
    else
        SetUpLink();

    if (!linkState.linkOpen.load() || !CanStartFrom(linkState.companionPath))
        return;
    // Nothing waits for the new process: the menu request that follows is in
    // the send section when the companion comes up.
    if (!IsCompanionRunning())
        ShellExecuteW(nullptr, nullptr, linkState.companionPath.Get(), nullptr, nullptr,
                      SW_SHOWDEFAULT);
}

bool IsCompanionRunning() noexcept
{
    // Every right-click asks, and looking into each running process is the
    // costly part; the companion found last time is looked at first. An
    // identifier that has gone, or now names another program, fails the name
    // test and the whole list is searched as before.
    const DWORD known = lastCompanionProcessId.load();
    if (known != 0 && IsCompanionProcess(known))
        return true;

    DWORD processIds[MaxProcesses] = {};
    DWORD bytes = 0;
    if (!EnumProcesses(processIds, sizeof(processIds), &bytes))
        return false;
    const DWORD count = bytes / sizeof(DWORD) < MaxProcesses ? bytes / sizeof(DWORD) : MaxProcesses;
    for (DWORD i = 0; i < count; ++i)
    {
        if (processIds[i] != 0 && processIds[i] != known && IsCompanionProcess(processIds[i]))
        {
            lastCompanionProcessId.store(processIds[i]);
            return true;
        }
    }
    lastCompanionProcessId.store(0);
    return false;
}

void CloseCompanionLink() noexcept
{
    // A right-click, a command or a handler's release, on another thread or
    // further up this one, is using the channel: the link stays for the next
    // unload query.
    if (!BeginLinkTeardown())
        return;
    if (linkState.linkOpen.load())
    {
        linkState.linkOpen.store(false);
        if (!EndMenuUpdateThread())
        {
            // The thread is still between a reply and its acknowledgement and
            // may touch the channel: keep the link for the next unload query.
            linkState.linkOpen.store(true);
        }
        else
        {
            if (DesktopChannel* channel = linkState.channel.get())
            {
                channel->Send(UnloadRequest);
                channel->Close();
            }
            linkState.channel.reset();
            linkState.companionPath.Reset();
            ReleaseComInitialization();
        }
    }
    linkState.hostMenu.store(nullptr);
    EndLinkTeardown();
}
