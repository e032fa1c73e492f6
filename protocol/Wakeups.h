#pragma once

// Wake-ups beside the sections: named auto-reset events in the logon's
// namespace (no prefix, like the sections), with which the handler and the
// companion kit tell each other that they have written, so that neither has
// to wait for its next look. They carry nothing: every wait on one has the
// look's own interval as its limit, and whoever wakes looks at the sections
// as it would at that look. A party that never signals (a companion written
// from the protocol alone, an earlier copy of the DLL or of the kit) is
// served exactly as by the looks alone; a signal without a write costs one
// look.
//
// Each event is created by whichever party needs it first and opened by the
// others (CreateEventW with the name: auto-reset, not signalled).

#include <windows.h>

#include <cstdio>

// Set by the handler after every write of the send section (a request, a
// command, the unload request, "ACK"), once the sequence word is even again
// (protocol/TurnSection.h). The companion's one reader waits on it.
inline constexpr const wchar_t* SendWrittenEventName = L"RiVudezerSendWritten";

// One of each per host process, named with the process's identifier in
// decimal: "RiVudezerReplyWritten.1234". The link of that process creates
// both as it sets up and closes them as it closes.
//
// ReplyWritten: set by the companion after each write of the receive
// section meant for that process (a reply, an update, a withdrawal), the
// process being TurnSection::conversationProcessId at the write.
inline constexpr const wchar_t* ReplyWrittenEventPrefix = L"RiVudezerReplyWritten.";
// SendSeen: set by the companion once it has read a new text of the send
// section (CompanionState::seenSequence says which), for the process that
// holds the turn across processes (TurnSectionCore::holderProcessId), which
// may be waiting for its command to be seen before it writes again.
inline constexpr const wchar_t* SendSeenEventPrefix = L"RiVudezerSendSeen.";

// The name of a process's event: prefix + identifier.
inline constexpr size_t WakeupNameUnits = 64;
inline void WakeupEventName(const wchar_t* prefix, DWORD processId,
                            wchar_t (&name)[WakeupNameUnits])
{
    swprintf(name, WakeupNameUnits, L"%ls%lu", prefix, static_cast<unsigned long>(processId));
}
