#include "link/UpdateThread.h"

#include "link/LinkLimits.h"
#include "link/Messages.h"

#include <algorithm>
#include <utility>

namespace
{
// The thread leaves within a few instructions once its wait has given up,
// which it does at once (the channel wakes it).
constexpr DWORD StopPollMs = 1;
// Each cancel waits this long at most, so that a cancel whose wait has just
// ended on a found reply does not hold the stop beyond one short round.
constexpr DWORD CancelRoundMs = 200;

// Whether the conversation the turn section names is still the session's.
bool ServesItsConversation(const void* session)
{
    const auto& work = *static_cast<const UpdateThread::Session*>(session);
    return work.logonTurns->Conversation() == work.conversation;
}
} // namespace

bool UpdateThread::Start(Session work) noexcept
{
    if (work.channel == nullptr || work.logonTurns == nullptr || !work.target ||
        running.exchange(true))
        return false;
    // Set before the thread exists, so that nobody who looks in between
    // misses a thread that has not begun yet.
    stopRequested.store(false);
    served.store(work.target.get());
    session = std::move(work);
    HANDLE thread = CreateThread(nullptr, 0, &UpdateThread::Run, this, 0, nullptr);
    if (thread == nullptr)
    {
        session = Session{};
        served.store(nullptr);
        running.store(false);
        return false;
    }
    handle.Reset(thread);
    return true;
}

bool UpdateThread::Stop(DesktopChannel* channel, ULONGLONG deadline,
                        const MenuUpdateTarget* target) noexcept
{
    if (!running.load())
        return true;
    if (target != nullptr && served.load() != target)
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

void UpdateThread::Serve(const Session& work) noexcept
{
    DesktopChannel& channel = *work.channel;
    for (;;)
    {
        if (stopRequested.load())
        {
            // A cancel meant for this thread may be pending; drop it, or the
            // canceller would wait for a wait that never comes.
            channel.AbandonWait();
            break;
        }
        // The wait ends when it is cancelled, and when another process has
        // asked for a menu since: whatever the companion writes from then on
        // is for that menu, and this one has had its last update.
        if (channel.WaitForReplyWhile(ReplyClosingTag, &ServesItsConversation, &work) != 0)
            break;
        // The reply is read, applied and acknowledged under the turn across
        // processes, so that nobody's request is overwritten by the
        // acknowledgement, and only while the conversation is still this
        // menu's. Waiting for the turn ends with a stop request.
        LogonTurn turn(*work.logonTurns, ~0ull, &stopRequested);
        if (!turn)
            continue;
        if (!ServesItsConversation(&work))
            break;
        // Another process's exchange may have set the reply aside meanwhile.
        if (channel.WaitForReply(ReplyClosingTag, 0.0) != 0)
            continue;
        {
            // Whatever the target makes of the reply is gone before the
            // apartment closes.
            const ComApartment apartment;
            const UniqueBstr reply(channel.ReadReply());
            // Overtaken since the look (this thread hung for longer than the
            // lease): the text may be another process's answer.
            if (!turn.Renew())
                continue;
            work.target->ApplyUpdate(reply.Text());
        }
        // The acknowledgement must not overwrite the request of a process
        // that took the turn over meanwhile.
        if (turn.Renew())
            channel.Acknowledge();
    }
}

DWORD WINAPI UpdateThread::Run(void* self) noexcept
{
    auto* thread = static_cast<UpdateThread*>(self);
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&UpdateThread::Run), &module);
    {
        // The thread's own copy: the target is let go here, on this thread,
        // before a later Start may write the session again.
        const Session work = std::move(thread->session);
        thread->Serve(work);
    }
    thread->served.store(nullptr);
    thread->running.store(false); // the last touch of shared state
    if (module != nullptr)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}
