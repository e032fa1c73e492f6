#include "kit/KitInstance.h"

#include "kit/include/rivudezer_kit.h"

#include <shellapi.h>

#include <cwchar>

namespace rvkit
{
namespace
{
const wchar_t* const InstanceMutexName = L"RaVedozudCompanionInstance";
const wchar_t* const StopEventName = L"RaVedozudCompanionStop";
// The instance's process identifier, one 32-bit word, beside the mutex.
const wchar_t* const InstanceProcessName = L"RaVedozudCompanionInstanceProcess";
constexpr DWORD StopLimitMs = 10000;

// RVKIT_EXIT_...: asks the running instance to stop and waits for its
// process to end.
uint32_t StopRunningInstance(DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    KitHandle stopEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName));
    KitHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, InstanceMutexName));
    if (!stopEvent || !mutex)
        return RVKIT_EXIT_NOT_RUNNING;
    // The process is opened while it still holds the instance, so that the
    // identifier names it and no later process.
    KitHandle process;
    KitHandle section(OpenFileMappingW(FILE_MAP_READ, FALSE, InstanceProcessName));
    if (section)
    {
        const void* view = MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, sizeof(LONG));
        if (view != nullptr)
        {
            const DWORD processId = static_cast<DWORD>(*static_cast<const volatile LONG*>(view));
            UnmapViewOfFile(view);
            if (processId != 0 && processId != GetCurrentProcessId())
                process.Reset(OpenProcess(SYNCHRONIZE, FALSE, processId));
        }
    }
    SetEvent(stopEvent.Get());
    const DWORD waited = WaitForSingleObject(mutex.Get(), timeoutMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return RVKIT_EXIT_NOT_IN_TIME;
    ReleaseMutex(mutex.Get());
    if (!process)
        return RVKIT_EXIT_STOPPED;
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    return WaitForSingleObject(process.Get(), left) == WAIT_OBJECT_0 ? RVKIT_EXIT_STOPPED
                                                                     : RVKIT_EXIT_NOT_IN_TIME;
}
} // namespace

int32_t HandleInstallerCommandLine(const wchar_t* commandLine, uint32_t* installer,
                                   uint32_t* exitCode)
{
    int argc = 0;
    LPWSTR* argv =
        CommandLineToArgvW(commandLine != nullptr ? commandLine : GetCommandLineW(), &argc);
    if (argv == nullptr)
        return RVKIT_E_RESOURCES;
    const bool stop = argc >= 2 && wcscmp(argv[1], L"--stop") == 0;
    const bool uninstall = argc >= 2 && wcscmp(argv[1], L"--uninstall") == 0;
    LocalFree(argv);
    if (!stop && !uninstall)
    {
        *installer = RVKIT_INSTALLER_NONE;
        return RVKIT_OK;
    }
    *exitCode = StopRunningInstance(StopLimitMs);
    *installer = stop ? RVKIT_INSTALLER_STOP : RVKIT_INSTALLER_UNINSTALL;
    return RVKIT_OK;
}

int32_t KitInstance::Claim(DWORD& systemError)
{
    if (holder)
        return RVKIT_E_STATE;
    claimed.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    release.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!claimed || !release)
    {
        systemError = GetLastError();
        return RVKIT_E_RESOURCES;
    }
    claimResult = RVKIT_E_RESOURCES;
    holder.Reset(CreateThread(nullptr, 0, HolderMain, this, 0, nullptr));
    if (!holder)
    {
        systemError = GetLastError();
        return RVKIT_E_RESOURCES;
    }
    // The holder decides at once: it waits for nothing before it sets
    // claimed (a mutex left by an instance that has just exited is taken
    // over at once).
    HANDLE both[] = {claimed.Get(), holder.Get()};
    WaitForMultipleObjects(2, both, FALSE, INFINITE);
    if (claimResult != RVKIT_OK)
    {
        WaitForSingleObject(holder.Get(), INFINITE);
        holder.Reset();
        systemError = claimError;
        return claimResult;
    }
    return RVKIT_OK;
}

DWORD WINAPI KitInstance::HolderMain(void* self)
{
    KitInstance* instance = static_cast<KitInstance*>(self);
    KitHandle mutex(CreateMutexW(nullptr, TRUE, InstanceMutexName));
    if (!mutex)
    {
        instance->claimError = GetLastError();
        SetEvent(instance->claimed.Get());
        return 0;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        // Either another instance owns it, or one that has just exited left
        // it (then the wait takes it over).
        const DWORD waited = WaitForSingleObject(mutex.Get(), 0);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        {
            instance->claimResult = RVKIT_E_ALREADY_RUNNING;
            SetEvent(instance->claimed.Get());
            return 0;
        }
    }
    KitHandle event(CreateEventW(nullptr, TRUE, FALSE, StopEventName));
    KitSection process(InstanceProcessName, sizeof(LONG));
    if (!event || !process)
    {
        instance->claimError = GetLastError();
        ReleaseMutex(mutex.Get());
        SetEvent(instance->claimed.Get());
        return 0;
    }
    // A stop request left over from before this instance is not meant for it.
    ResetEvent(event.Get());
    InterlockedExchange(process.As<LONG>(), static_cast<LONG>(GetCurrentProcessId()));
    instance->stopRequest = std::move(event);
    instance->claimResult = RVKIT_OK;
    SetEvent(instance->claimed.Get());

    WaitForSingleObject(instance->release.Get(), INFINITE);
    InterlockedExchange(process.As<LONG>(), 0);
    ReleaseMutex(mutex.Get());
    return 0;
}

void KitInstance::Release()
{
    if (!holder)
        return;
    SetEvent(release.Get());
    WaitForSingleObject(holder.Get(), INFINITE);
    holder.Reset();
    stopRequest.Reset();
}
} // namespace rvkit
