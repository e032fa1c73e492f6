#pragma once

// The process-wide state of the companion link, shared by the shell's thread,
// the thread that asks the module whether it may unload, and the menu update
// thread. Nothing here is locked: the atomics and the order in which the
// threads use the fields keep them apart.

#include "link/DesktopChannel.h"
#include "platform/Raii.h"

#include <windows.h>

#include <atomic>
#include <memory>

struct LinkState
{
    // The one channel of the process; null while the link is closed. Only
    // replaced while no update thread runs.
    std::unique_ptr<DesktopChannel> channel;
    // Full path of the companion executable.
    CoTaskString companionPath;
    std::atomic<bool> linkOpen{false};
    // Menu and first command identifier of the latest QueryContextMenu; the
    // update thread reads them afresh at each use.
    std::atomic<HMENU> hostMenu{nullptr};
    std::atomic<UINT> firstCommandId{0};
    UniqueHandle updateThread;
    // True from the moment an update thread is started until it no longer
    // touches the channel or the menus.
    std::atomic<bool> updateThreadRunning{false};
    // Tells a running update thread to leave instead of waiting again. Reset
    // only when no update thread runs.
    std::atomic<bool> updateStopRequested{false};
    // Threads inside a right-click, a command or a handler's release, which
    // use the channel outside the update thread (see LinkUse).
    std::atomic<int> linkUsers{0};
    // True while CloseCompanionLink tears the link down.
    std::atomic<bool> linkClosing{false};
};

extern LinkState linkState;

// How long a caller waits for an update thread to let go of the channel. A
// reply is applied in well under a millisecond; only a companion that keeps
// the acknowledgement from completing holds a thread longer.
inline constexpr DWORD UpdateThreadStopTimeoutMs = 2000;

// Marks the calling thread as using the link for the object's lifetime. The
// unload query may come on any thread while a right-click waits for its reply
// or a command is being sent; it must not close the channel under them. A
// teardown already under way is waited for (it is bounded); one that has not
// begun leaves the link alone while anybody uses it.
class LinkUse
{
  public:
    LinkUse() noexcept;
    ~LinkUse();
    LinkUse(const LinkUse&) = delete;
    LinkUse& operator=(const LinkUse&) = delete;
};

// For the teardown: true when nobody uses the link and no other teardown
// runs, and then no LinkUse begins until EndLinkTeardown. False leaves the
// link as it is, for a later unload query.
bool BeginLinkTeardown() noexcept;
void EndLinkTeardown() noexcept;

// Ends the running MenuUpdateThread, if any: asks it to stop, cancels its
// pending wait, and waits until it has left the channel and the menus, at most
// timeoutMs. True when no update thread runs afterwards.
bool EndMenuUpdateThread(DWORD timeoutMs = UpdateThreadStopTimeoutMs);
