#include "companion/CompanionInstance.h"

CompanionInstance::CompanionInstance()
{
    mutex.Reset(CreateMutexW(nullptr, TRUE, CompanionInstanceMutexName));
    if (!mutex)
        return;
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        // The mutex exists: either another instance owns it, or it was left
        // by one that has just exited (then the wait takes it over).
        DWORD waited = WaitForSingleObject(mutex.Get(), 0);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
            return;
    }
    stopEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, CompanionStopEventName));
    if (!stopEvent)
    {
        ReleaseMutex(mutex.Get());
        return;
    }
    // A stop request left over from before this instance is not meant for it.
    ResetEvent(stopEvent.Get());
    owner = true;
}

CompanionInstance::~CompanionInstance()
{
    if (owner)
        ReleaseMutex(mutex.Get());
}

int StopRunningInstance(DWORD timeoutMs)
{
    UniqueHandle stopEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, CompanionStopEventName));
    UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, CompanionInstanceMutexName));
    if (!stopEvent || !mutex)
        return 1;
    SetEvent(stopEvent.Get());
    DWORD waited = WaitForSingleObject(mutex.Get(), timeoutMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
    {
        ReleaseMutex(mutex.Get());
        return 0;
    }
    return 2;
}
