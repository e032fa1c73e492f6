#pragma once

// The one background thread that keeps an open menu current: it waits
// without limit on the channel for the companion's further replies, hands
// each to the menu's MenuUpdateTarget (link/MenuUpdateTarget.h) under the
// turn across processes, acknowledges it whatever became of it, and waits
// again, until its wait is cancelled, it is asked to stop, or another
// process (or a later right-click) has asked for a menu. Start and Stop are
// called by whoever holds the link's turn (link/CompanionLink.h), so they
// never overlap; the running thread only reads the stop request and says
// when it has finished.
//
// The thread holds a reference on this module from its first instruction to
// its last (FreeLibraryAndExitThread), so that an unload that follows the
// moment it has finished cannot take the code from under it.

#include "link/DesktopChannel.h"
#include "link/LogonTurn.h"
#include "link/MenuUpdateTarget.h"
#include "platform/Raii.h"

#include <windows.h>

#include <atomic>
#include <memory>

class UpdateThread
{
  public:
    // What the thread serves. The channel and the turn section stay valid
    // until the thread has finished: the link neither replaces nor closes
    // them while it runs.
    struct Session
    {
        DesktopChannel* channel = nullptr;
        // The turn across processes, taken for each reply the thread
        // applies, and the conversation it serves: once the turn section
        // names another, what the companion writes is not for this menu.
        const LogonTurnSection* logonTurns = nullptr;
        LONG conversation = 0;
        std::shared_ptr<MenuUpdateTarget> target;
    };

    UpdateThread() = default;
    UpdateThread(const UpdateThread&) = delete;
    UpdateThread& operator=(const UpdateThread&) = delete;

    // Starts a thread that serves session, unless a thread runs already (a
    // test-and-set) or session lacks a channel, a turn section or a target.
    // False when nothing was started.
    bool Start(Session session) noexcept;

    // Asks the running thread to stop, ends its wait on channel, and waits
    // until it has let go of the channel and the menu, at most until
    // deadline (a GetTickCount64 value). With a target, a thread that serves
    // another target is left alone. True when no thread that was to stop
    // runs afterwards; false leaves the request standing, so the thread
    // still ends once it is done with the reply it holds.
    bool Stop(DesktopChannel* channel, ULONGLONG deadline,
              const MenuUpdateTarget* target = nullptr) noexcept;

    // Closes the handle of a thread that has finished (a later Start would
    // have closed it anyway); does nothing while one runs. The link calls it
    // as it closes, so that no handle of this module outlives an unload.
    void ReleaseEndedThread() noexcept;

    bool IsRunning() const noexcept { return running.load(); }
    // True while a thread runs that serves target.
    bool Serves(const MenuUpdateTarget* target) const noexcept
    {
        return running.load() && served.load() == target;
    }

    // The thread's handle, for tests that look at how it ended; null once
    // released.
    HANDLE NativeHandle() const noexcept { return handle.Get(); }

  private:
    static DWORD WINAPI Run(void* self) noexcept;
    // The thread's work: waits, applies and acknowledges until it leaves.
    void Serve(const Session& work) noexcept;

    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    // The target served, only compared: never used through this pointer.
    std::atomic<const MenuUpdateTarget*> served{nullptr};
    // Written by Start before the thread exists; the thread takes it over.
    Session session;
    UniqueHandle handle;
};
