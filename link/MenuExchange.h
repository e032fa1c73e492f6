#pragma once

// One exchange with the companion, as every menu of the handler runs it: the
// link's turn in this process, then the turn across the processes of the
// logon, the companion located or started, the menu request, the wait for a
// complete reply, the caller's reading of it, and the acknowledgement. What
// comes before the request has a deadline of its own; the companion's time
// to answer counts from the request. A command request takes the same two
// turns.
//
// None of these functions throws.

#include "link/LinkLimits.h"
#include "link/MenuConversation.h"
#include "link/MenuUpdateTarget.h"
#include "protocol/TurnSection.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

enum class ExchangeOutcome
{
    // A reply was read and acknowledged.
    Replied,
    // This thread is inside an exchange further up its stack (a message loop
    // brought the host back in); nothing was sent.
    Reentered,
    // Another window or another process kept the link until the request's
    // deadline, or this holder's turn was taken over while it was too slow.
    TurnTimedOut,
    // There is no channel (the sections could not be made), or an earlier
    // update thread could not be stopped.
    NoLink,
    // No reply within the companion's looks, or its process ended during
    // them.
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

// The bounds of one exchange.
struct ExchangeLimits
{
    // From the call until the request is written: the link's turn, stopping
    // an earlier update thread and the turn across processes. The search
    // for the companion, its start and a command's grace period
    // (CommandGraceMs) come on top.
    DWORD requestLimitMs = RequestLimitMs;
    // From the request on: the companion's looks, ReplyLookMs apart, the
    // last this long after the request. A look after the companion's
    // process has ended is the last.
    DWORD replyLimitMs = MenuReplyLimitMs;
};

// What a menu request is about beyond its text: which menu asks
// (protocol/TurnSection.h), and every selected item's full path in the
// host's order, the first being the request's own path, for a companion
// that reads the whole selection (protocol/SelectionSection.h).
struct MenuRequestDetails
{
    LONG origin = RequestOriginContextMenu;
    std::vector<std::wstring> selection;
};

// Runs the exchange for the menu request about path. With Replied, the
// conversation the request started goes into *conversation when given: the
// menu built from the reply keeps it for its commands.
ExchangeOutcome ExchangeMenuRequest(const wchar_t* path, const MenuRequestDetails& details,
                                    const ExchangeLimits& limits, const MenuReplyReader& reader,
                                    MenuConversation* conversation = nullptr) noexcept;

// What a command of a menu gets when the companion no longer serves that
// menu (another window or process has asked for a menu since) and does not
// take commands of earlier menus (protocol/CompanionState.h), or when the
// menu has none (the companion never answered it): the offset would name an
// entry of another menu, so nothing is sent.
inline constexpr HRESULT MenuNotServedError =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, ERROR_INVALID_STATE);

// What a command of a menu gets when the companion's process that answered
// the menu has ended since (stopped, upgraded, uninstalled, crashed; a new
// instance started meanwhile does not know the menu either): nothing is
// sent, and no companion is started for it.
inline constexpr HRESULT CompanionGoneError =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, ERROR_PROCESS_ABORTED);

// Sends the command request for offset, for the menu of conversation, under
// both turns, opening the link if the unload query closed it meanwhile. Once
// it is written, it stands for CommandGraceMs: no later text replaces it
// before. S_OK once it is in the send section; nothing is sent, and the
// result says why, with CompanionGoneError when the companion's process
// that answered the menu has ended, MenuNotServedError when conversation is
// none or is no longer the companion's, unless the very process that
// answered it says it takes commands of earlier menus (both as checked
// right before the write as well; the command names its conversation in the
// turn section, heldFor, either way), HRESULT_FROM_WIN32(ERROR_TIMEOUT) when a turn did not
// come by deadline, HRESULT_FROM_WIN32(ERROR_BUSY) on a thread inside an
// exchange further up its stack, E_OUTOFMEMORY without a channel.
HRESULT SendCommandRequest(unsigned offset, const MenuConversation& conversation,
                           ULONGLONG deadline) noexcept;
