// One instance per logon, and the installers' --stop and --uninstall. The
// running instance owns a named mutex and watches a named event that --stop
// signals; the mutex goes when the instance exits, which is how --stop knows
// it has gone. The names are the ones the reference companion has always
// used, so that either kind of instance stops the other.

#include "kit/Kit.h"

#include <shellapi.h>

#include <cwchar>

namespace
{
const wchar_t* const InstanceMutexName = L"RaVedozudCompanionInstance";
const wchar_t* const StopEventName = L"RaVedozudCompanionStop";
constexpr DWORD StopLimitMs = 10000;

// 0: it stopped; 1: none was running; 2: it did not stop in time.
int32_t StopRunningInstance(DWORD timeoutMs)
{
    UniqueHandle stopEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName));
    UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, InstanceMutexName));
    if (!stopEvent || !mutex)
        return 1;
    SetEvent(stopEvent.Get());
    const DWORD waited = WaitForSingleObject(mutex.Get(), timeoutMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
    {
        ReleaseMutex(mutex.Get());
        return 0;
    }
    return 2;
}
} // namespace

int32_t HandleInstallerCommandLine(const wchar_t* commandLine, int32_t* exitCode)
{
    int argc = 0;
    LPWSTR* argv =
        CommandLineToArgvW(commandLine != nullptr ? commandLine : GetCommandLineW(), &argc);
    if (argv == nullptr)
        return RVKIT_COMMAND_NONE;
    const bool stop = argc >= 2 && wcscmp(argv[1], L"--stop") == 0;
    const bool uninstall = argc >= 2 && wcscmp(argv[1], L"--uninstall") == 0;
    LocalFree(argv);
    if (!stop && !uninstall)
        return RVKIT_COMMAND_NONE;
    const int32_t code = StopRunningInstance(StopLimitMs);
    if (exitCode != nullptr)
        *exitCode = code;
    return stop ? RVKIT_COMMAND_STOP : RVKIT_COMMAND_UNINSTALL;
}

RvKitResult RvKit::ClaimInstance()
{
    if (instanceMutex)
        return RVKIT_E_STATE;
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, InstanceMutexName));
    if (!mutex)
        return RVKIT_E_RESOURCES;
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        // Either another instance owns it, or one that has just exited left
        // it (then the wait takes it over).
        const DWORD waited = WaitForSingleObject(mutex.Get(), 0);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
            return RVKIT_E_ALREADY_RUNNING;
    }
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, StopEventName));
    if (!event)
    {
        ReleaseMutex(mutex.Get());
        return RVKIT_E_RESOURCES;
    }
    // A stop request left over from before this instance is not meant for it.
    ResetEvent(event.Get());
    instanceMutex = std::move(mutex);
    stopRequest = std::move(event);
    instanceThread = GetCurrentThreadId();
    return RVKIT_OK;
}

void RvKit::ReleaseInstance()
{
    if (!instanceMutex)
        return;
    // Only the thread that claimed it can release it; on any other the
    // process's exit does.
    if (GetCurrentThreadId() == instanceThread)
        ReleaseMutex(instanceMutex.Get());
    stopRequest.Reset();
    instanceMutex.Reset();
}
