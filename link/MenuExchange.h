#pragma once

// One exchange with the companion, as every menu of the handler runs it: the
// link's turn in this process, then the turn across the processes of the
// logon, the companion located or started, the menu request, the wait for a
// complete reply, the caller's reading of it, and the acknowledgement, all
// within one deadline. A command request takes the same two turns.
//
// None of these functions throws.

#include "link/MenuUpdateTarget.h"

#include <windows.h>

#include <functional>
#include <memory>

enum class ExchangeOutcome
{
    // A reply was read and acknowledged.
    Replied,
    // This thread is inside an exchange further up its stack (a message loop
    // brought the host back in); nothing was sent.
    Reentered,
    // Another window or another process kept the link until the deadline,
    // or this holder's turn was taken over while it was too slow.
    TurnTimedOut,
    // There is no channel (the sections could not be made), or an earlier
    // update thread could not be stopped.
    NoLink,
    // No reply before the deadline.
    NoReply,
};

// What the reader made of the reply it was handed.
struct ReplyUse
{
    // False: the text answers no menu request (a "Success" reply without a
    // menubar is an update of a menu that is no longer shown). It is set
    // aside, unacknowledged, and the wait goes on until the deadline.
    bool answersRequest = true;
    // With a target: once the reply is acknowledged, the update thread
    // starts, applying the companion's further replies to target's menu.
    std::shared_ptr<MenuUpdateTarget> updates;
};

// Called on the exchanging thread, under both turns, with the complete reply
// text (never null). It must not throw.
using MenuReplyReader = std::function<ReplyUse(const wchar_t* replyText)>;

// Runs the exchange for the menu request about path; deadline is a
// GetTickCount64 value, and everything (both turns, the wait) fits in it.
ExchangeOutcome ExchangeMenuRequest(const wchar_t* path, ULONGLONG deadline,
                                    const MenuReplyReader& reader) noexcept;

// Sends the command request for offset under both turns, opening the link if
// the unload query closed it meanwhile. S_OK once it is in the send section;
// HRESULT_FROM_WIN32(ERROR_TIMEOUT) when a turn did not come by deadline,
// HRESULT_FROM_WIN32(ERROR_BUSY) on a thread inside an exchange further up its
// stack, E_OUTOFMEMORY without a channel.
HRESULT SendCommandRequest(unsigned offset, ULONGLONG deadline) noexcept;
