#pragma once

// The one background thread that keeps an open menu current: its handle,
// whether it runs, whether it has been asked to stop, and the handler object
// whose menu it serves. Start and Stop are called by whoever holds the link's
// turn (link/CompanionLink.h), so they never overlap; the running thread only
// reads the stop request and says when it has finished.
//
// The thread holds a reference on this module from its first instruction to
// its last (FreeLibraryAndExitThread), so that an unload that follows the
// moment it has finished cannot take the code from under it.

#include "link/DesktopChannel.h"
#include "platform/Raii.h"

#include <windows.h>

#include <atomic>

class UpdateThread
{
  public:
    UpdateThread() = default;
    UpdateThread(const UpdateThread&) = delete;
    UpdateThread& operator=(const UpdateThread&) = delete;

    // Runs routine(parameter) on a new thread, unless a thread runs already
    // (a test-and-set). owner names the handler object whose menu the thread
    // serves. False when nothing was started.
    bool Start(LPTHREAD_START_ROUTINE routine, void* parameter, const void* owner) noexcept;

    // Asks the running thread to stop, ends its wait on channel, and waits
    // until it has let go of the channel and the menus, at most until
    // deadline (a GetTickCount64 value). With an owner, a thread that serves
    // another owner's menu is left alone. True when no thread that was to
    // stop runs afterwards; false leaves the request standing, so the thread
    // still ends once it is done with the reply it holds.
    bool Stop(DesktopChannel* channel, ULONGLONG deadline, const void* owner = nullptr) noexcept;

    // Closes the handle of a thread that has finished (a later Start would
    // have closed it anyway); does nothing while one runs. The link calls it
    // as it closes, so that no handle of this module outlives an unload.
    void ReleaseEndedThread() noexcept;

    bool IsRunning() const noexcept { return running.load(); }
    // True while a thread runs that serves owner's menu.
    bool Serves(const void* menuOwner) const noexcept
    {
        return running.load() && owner.load() == menuOwner;
    }

    // For the thread: true once it should leave instead of waiting again.
    const std::atomic<bool>& StopRequest() const noexcept { return stopRequested; }

    // The thread's handle, for tests that look at how it ended; null once
    // released.
    HANDLE NativeHandle() const noexcept { return handle.Get(); }

  private:
    static DWORD WINAPI Run(void* self) noexcept;

    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<const void*> owner{nullptr};
    LPTHREAD_START_ROUTINE routine = nullptr;
    void* parameter = nullptr;
    UniqueHandle handle;
};
