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
// below has opened the section: "RVT" and layout 2.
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
    // Room for later words; zero.
    volatile LONG reserved[8];
};

inline constexpr DWORD TurnSectionCoreBytes = sizeof(TurnSectionCore);
inline constexpr DWORD TurnSectionBytes = sizeof(TurnSection);

static_assert(offsetof(TurnSection, core) == 0, "the core comes first");
static_assert(sizeof(TurnSectionCore) == 24, "the core layout is fixed");
static_assert(offsetof(TurnSection, layout) == 24, "the layout word follows the core");
static_assert(offsetof(TurnSection, sendSequence) == 28, "fixed layout");
static_assert(offsetof(TurnSection, sendHeldUntil) == 32, "fixed layout");
static_assert(offsetof(TurnSection, heldFor) == 36, "fixed layout");
static_assert(sizeof(TurnSection) == 72, "fixed layout");
