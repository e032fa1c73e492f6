#include "companion/CompanionInstance.h"

CompanionInstance::CompanionInstance()
{
    mutex_.Reset(CreateMutexW(nullptr, TRUE, CompanionInstanceMutexName));
    if (!mutex_)
        return;
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        // The mutex exists: either another instance owns it, or it was left
        // by one that has just exited (then the wait takes it over).
        DWORD waited = WaitForSingleObject(mutex_.Get(), 0);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
            return;
    }
    stopEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, CompanionStopEventName));
    if (!stopEvent_)
    {
        ReleaseMutex(mutex_.Get());
        return;
    }
    // A stop request left over from before this instance is not meant for it.
    ResetEvent(stopEvent_.Get());
    owner_ = true;
}

CompanionInstance::~CompanionInstance()
{
    if (owner_)
        ReleaseMutex(mutex_.Get());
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
