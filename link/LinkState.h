#pragma once

// The process-wide state of the companion link. Only the link's own code
// (and its tests) looks in here; the handler and the module go through
// link/CompanionLink.h.
//
// Everything but the update thread's reads happens under the link's turn
// (LinkTurn), so the fields need no lock of their own; the atomics are what
// the update thread, and the turn itself, read from other threads.
//
// The state is built as the module loads and deliberately never destroyed:
// the runtime would run a destructor at process detach, under the loader
// lock, where closing handles or freeing memory of a link that may still be
// in use must not happen. It owns nothing while the link is closed, which is
// the only state in which the module agrees to unload; a process that exits
// takes it all with it.

#include "link/DesktopChannel.h"
#include "link/LogonTurn.h"
#include "link/UpdateThread.h"
#include "platform/Raii.h"

#include <windows.h>

#include <atomic>
#include <memory>

struct LinkState
{
    // The one channel of the process; null while the link is closed. Never
    // replaced or closed while the update thread runs.
    std::unique_ptr<DesktopChannel> channel;
    // The turn section shared with the other processes that host the
    // handler; made with the channel, let go of with it. Every menu that may
    // still send a command holds this mapping too (link/MenuConversation.h),
    // so that the named section, with its conversation and the tokens drawn
    // so far, lives on while the link is closed: the link set up again maps
    // that same section anew. Nothing of it is kept here once the link has
    // closed, since this state is never destroyed (not even a weak
    // reference, whose block of memory would outlive each unload).
    std::shared_ptr<LogonTurnSection> logonTurns;
    // The token of this process's latest menu request, 0 for none since the
    // link was set up: the conversation the companion serves is this
    // process's while the turn section holds the same token.
    std::atomic<LONG> ownConversation{0};
    // Full path of the companion executable; null without a usable
    // registration.
    CoTaskString companionPath;
    std::atomic<bool> linkOpen{false};
    UpdateThread updates;
    // The thread that holds the turn, 0 for none.
    std::atomic<DWORD> turnHolder{0};
    // The thread whose COM initialisation the open link holds, 0 when it
    // holds none. Only that thread can balance it; the set-up and the
    // teardown may run on different threads.
    std::atomic<DWORD> comThreadId{0};
    // The process in which the companion was last found, 0 for none.
    std::atomic<DWORD> lastCompanionProcessId{0};
};

LinkState& TheLinkState() noexcept;
