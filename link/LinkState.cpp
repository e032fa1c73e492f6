#include "link/LinkState.h"

LinkState linkState;

bool EndMenuUpdateThread(DWORD timeoutMs)
{
    if (!linkState.updateThreadRunning.load())
        return true;

    linkState.updateStopRequested.store(true);

    // A thread that is applying a reply misses a cancel; it sees the stop
    // request before it would wait again. A thread that is just entering its
    // wait is cancelled on a later round of this loop.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (linkState.updateThreadRunning.load())
    {
        if (DesktopChannel* channel = linkState.channel.get())
            channel->CancelWait();
        if (!linkState.updateThreadRunning.load() || GetTickCount64() >= deadline)
            break;
        Sleep(10);
    }
    return !linkState.updateThreadRunning.load();
}
