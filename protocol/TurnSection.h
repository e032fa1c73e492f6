#pragma once

// The handler's own section beside the two sections of the protocol,
// "RiVudezerExchangeTurn": the turn that the processes hosting the handler
// take across the logon, whose menu the companion serves, and how the send
// section is being written. Every copy of the DLL, of either bitness, and the
// companion kit read and write it with this one layout; all fields are
// 32-bit or 64-bit words at their natural alignment, so the layout is the
// same for x86 and x64 builds. Zero everywhere means: nobody holds the turn,
// nobody has asked for a menu yet, nothing has been written.
//
// A companion that does not use the kit never needs this section: the two
// sections of protocol/Protocol.h carry the whole contract. The kit reads it
// for an exact view of the send section.

#include <windows.h>

#include <cstddef>

inline constexpr const wchar_t* TurnSectionName = L"RiVudezerExchangeTurn";

// The first five words, as every copy of the DLL keeps them. An older copy
// made the section with these alone.
struct TurnSectionCore
{
    // 0: free. Otherwise the holder's token in the high half and the
    // GetTickCount value at which its lease ends in the low half.
    volatile LONG64 turn;
    // The holder's process, to tell a holder that has gone from one that
    // is slow, and the token it was recorded for (written after it).
    volatile LONG holderProcessId;
    volatile LONG holderToken;
    // Where tokens come from: every taking of the turn draws the next one.
    volatile LONG lastToken;
    // The token of the exchange that sent the latest menu request: the
    // conversation the companion serves.
    volatile LONG conversation;
};

// The value of TurnSection::layout once a handler that keeps the words
// below has opened the section: "RVT" and layout 2. The words after
// conversationProcessId were reserved in layout 2 and are told valid by
// their own values, so the layout word stays the same: a copy of either
// kind may open the section first.
inline constexpr LONG TurnSectionLayout = 0x52565402;

struct TurnSection
{
    TurnSectionCore core;
    // TurnSectionLayout when the words below are kept; 0 in a section that
    // only older copies of the DLL have opened so far.
    volatile LONG layout;
    // Advanced by one before and by one after every write of the send
    // section: odd while a write is under way. A reader that reads the same
    // even value before and after copying the send section has an exact
    // copy, and a value that differs from the last one it saw means at
    // least one write since, even of the same text.
    volatile LONG sendSequence;
    // A GetTickCount value: until then the text in the send section (a
    // command, the unload request) stands, and no handler writes over it.
    // Compared by difference, so that the tick's wrap changes nothing.
    volatile LONG sendHeldUntil;
    // The conversation (a token, as above) whose command stands in the send
    // section while sendHeldUntil has not passed; 0 for none.
    volatile LONG heldFor;

    // The words below are written by the copies of the DLL that stamp their
    // requests and signal their writes (protocol/Wakeups.h); they stay zero
    // where only earlier copies have written, and each says how a reader
    // tells whether it belongs to the text in the send section.

    // The sendSequence value with which the write of the latest menu request
    // ended (even), and the GetTickCount value at which that request was
    // complete in the send section: the handler's time to answer counts
    // from then. They belong to the request in the send section only when
    // requestSequence equals the even sequence word read with it; otherwise
    // that request came from a copy that stamps nothing.
    volatile LONG requestSequence;
    volatile LONG requestTick;
    // Which menu asked (RequestOrigin), valid as requestTick is.
    volatile LONG requestOrigin;
    // The sendSequence value with which the latest write by a copy that
    // signals ended, stored before the sequence word turns even. An even
    // sequence word that differs from it was left by a copy that does not
    // signal: a reader that relies on the wake-up must keep looking for as
    // long as such a writer is about.
    volatile LONG signalledSequence;
    // The process that started core.conversation, written right after it:
    // the host whose wake-up event (protocol/Wakeups.h) a reply or an update
    // of the companion is for.
    volatile LONG conversationProcessId;
    // Room for later words; zero.
    volatile LONG reserved[3];
};

// TurnSection::requestOrigin.
enum RequestOrigin : LONG
{
    // Not stamped: an earlier copy of the DLL wrote the request.
    RequestOriginUnknown = 0,
    // The classic context menu (IContextMenu), in Explorer or any host.
    RequestOriginContextMenu = 1,
    // The first context menu of Windows 11 (IExplorerCommand), which gives
    // up on its menu sooner than the classic one.
    RequestOriginExplorerCommand = 2,
};

// How long the handler waits for the reply to a menu request of each
// origin, counted from requestTick: the classic menu 3 s (the protocol's
// own limit, also for a request that is not stamped), the first menu of
// Windows 11 1 s, since that menu shows nothing until every command has
// answered.
inline constexpr DWORD ContextMenuReplyLimitMs = 3000;
inline constexpr DWORD ExplorerCommandReplyLimitMs = 1000;

inline constexpr DWORD ReplyLimitOf(LONG origin)
{
    return origin == RequestOriginExplorerCommand ? ExplorerCommandReplyLimitMs
                                                  : ContextMenuReplyLimitMs;
}

inline constexpr DWORD TurnSectionCoreBytes = sizeof(TurnSectionCore);
inline constexpr DWORD TurnSectionBytes = sizeof(TurnSection);

static_assert(offsetof(TurnSection, core) == 0, "the core comes first");
static_assert(sizeof(TurnSectionCore) == 24, "the core layout is fixed");
static_assert(offsetof(TurnSection, layout) == 24, "the layout word follows the core");
static_assert(offsetof(TurnSection, sendSequence) == 28, "fixed layout");
static_assert(offsetof(TurnSection, sendHeldUntil) == 32, "fixed layout");
static_assert(offsetof(TurnSection, heldFor) == 36, "fixed layout");
static_assert(offsetof(TurnSection, requestSequence) == 40, "fixed layout");
static_assert(offsetof(TurnSection, requestTick) == 44, "fixed layout");
static_assert(offsetof(TurnSection, requestOrigin) == 48, "fixed layout");
static_assert(offsetof(TurnSection, signalledSequence) == 52, "fixed layout");
static_assert(offsetof(TurnSection, conversationProcessId) == 56, "fixed layout");
static_assert(sizeof(TurnSection) == 72, "fixed layout");
