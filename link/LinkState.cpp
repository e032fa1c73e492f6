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

// The two sides each announce themselves, then look at the other: with
// sequentially consistent atomics at least one of them sees the other, so a
// user and a teardown never overlap.
LinkUse::LinkUse() noexcept
{
    linkState.linkUsers.fetch_add(1);
    while (linkState.linkClosing.load())
        Sleep(1);
}

LinkUse::~LinkUse()
{
    linkState.linkUsers.fetch_sub(1);
}

bool BeginLinkTeardown() noexcept
{
    if (linkState.linkClosing.exchange(true))
        return false;
    if (linkState.linkUsers.load() != 0)
    {
        linkState.linkClosing.store(false);
        return false;
    }
    return true;
}

void EndLinkTeardown() noexcept
{
    linkState.linkClosing.store(false);
}
