#include "link/UpdateThread.h"

#include "link/LinkLimits.h"

#include <algorithm>

namespace
{
constexpr DWORD StopPollMs = 10;
// Each cancel waits this long at most, so that a cancel whose wait has just
// ended on a found reply does not hold the stop beyond one short round.
constexpr DWORD CancelRoundMs = 200;
} // namespace

bool UpdateThread::Start(LPTHREAD_START_ROUTINE threadRoutine, void* threadParameter,
                         const void* menuOwner) noexcept
{
    if (threadRoutine == nullptr || running.exchange(true))
        return false;
    // Set before the thread exists, so that nobody who looks in between
    // misses a thread that has not begun yet.
    stopRequested.store(false);
    owner.store(menuOwner);
    routine = threadRoutine;
    parameter = threadParameter;
    HANDLE thread = CreateThread(nullptr, 0, &UpdateThread::Run, this, 0, nullptr);
    if (thread == nullptr)
    {
        owner.store(nullptr);
        running.store(false);
        return false;
    }
    handle.Reset(thread);
    return true;
}

bool UpdateThread::Stop(DesktopChannel* channel, ULONGLONG deadline, const void* menuOwner) noexcept
{
    if (!running.load())
        return true;
    if (menuOwner != nullptr && owner.load() != menuOwner)
        return true;

    stopRequested.store(true);
    // A thread that is applying a reply misses a cancel; it sees the stop
    // request before it would wait again. One that is just entering its wait
    // is cancelled on a later round.
    while (running.load())
    {
        if (channel != nullptr)
            channel->CancelWait(std::min(deadline, DeadlineAfter(CancelRoundMs)));
        if (!running.load() || HasPassed(deadline))
            break;
        Sleep(StopPollMs);
    }
    if (running.load())
        return false;
    // No waiter is left: a cancel that came too late for the thread must not
    // end the next wait on the channel.
    if (channel != nullptr)
        channel->AbandonWait();
    return true;
}

void UpdateThread::ReleaseEndedThread() noexcept
{
    // The thread may still be on its way out through FreeLibraryAndExitThread;
    // closing the handle does not touch the thread itself.
    if (!running.load())
        handle.Reset();
}

DWORD WINAPI UpdateThread::Run(void* self) noexcept
{
    auto* thread = static_cast<UpdateThread*>(self);
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&UpdateThread::Run), &module);

    const DWORD exitCode = thread->routine(thread->parameter);

    thread->owner.store(nullptr);
    thread->running.store(false); // the last touch of shared state
    if (module != nullptr)
        FreeLibraryAndExitThread(module, exitCode);
    return exitCode;
}
