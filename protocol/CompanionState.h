#pragma once

// The companion kit's own section beside the two sections of the protocol,
// "RiVudezerCompanionState": what the companion that serves them says of
// itself. The kit creates it (or opens it) as it starts serving and writes
// processId last; it sets processId to 0 first when it stops. A companion
// written from the protocol alone never makes it, and a handler then finds
// no section, or one whose processId names no running companion: it serves
// that companion exactly by the protocol.
//
// A handler trusts these words only while processId is the process of the
// running companion (a process of the companion's file name that it has
// found): a companion killed while serving leaves them behind, and its next
// instance writes them anew as it starts. All fields are 32-bit words, so
// the layout is the same for x86 and x64 builds.

#include <windows.h>

#include <cstddef>

inline constexpr const wchar_t* CompanionStateSectionName = L"RiVudezerCompanionState";

// "RVC" and layout 1.
inline constexpr LONG CompanionStateLayout = 0x52564301;

// CompanionState::features: what the companion understands beyond the
// protocol. A handler uses a feature only while the companion says so.
enum CompanionFeature : LONG
{
    // answeredSequence is kept: a reply names the request it answers.
    CompanionFeatureNamesAnsweredRequest = 0x1,
    // A command whose TurnSection::heldFor names a conversation other than
    // the one served (the command of an earlier menu still open in another
    // window or process) is taken for that conversation's menu when the
    // companion still knows it, and dropped when it does not.
    CompanionFeatureCommandsOfEarlierMenus = 0x2,
    // The companion reads the selection section (protocol/SelectionSection.h).
    CompanionFeatureTakesSelection = 0x4,
    // The companion signals ReplyWritten and SendSeen (protocol/Wakeups.h)
    // and keeps seenSequence.
    CompanionFeatureSignals = 0x8,
};

struct CompanionState
{
    // CompanionStateLayout once the words below are kept.
    volatile LONG layout;
    // The serving companion's process; 0 when none serves.
    volatile LONG processId;
    // CompanionFeature bits.
    volatile LONG features;
    // The TurnSection::sendSequence value of the latest text of the send
    // section that the companion has read (even).
    volatile LONG seenSequence;
    // The TurnSection::sendSequence value of the menu request whose reply
    // the companion writes, stored before the reply's first unit; 0 before
    // an update or a status that answers no request.
    volatile LONG answeredSequence;
    // Room for later words; zero.
    volatile LONG reserved[59];
};

inline constexpr DWORD CompanionStateBytes = sizeof(CompanionState);

static_assert(offsetof(CompanionState, layout) == 0, "fixed layout");
static_assert(offsetof(CompanionState, processId) == 4, "fixed layout");
static_assert(offsetof(CompanionState, features) == 8, "fixed layout");
static_assert(offsetof(CompanionState, seenSequence) == 12, "fixed layout");
static_assert(offsetof(CompanionState, answeredSequence) == 16, "fixed layout");
static_assert(sizeof(CompanionState) == 256, "fixed layout");
