#pragma once

// Putting robustness replies into the receive section the way a careless
// companion could: any units at all, but always with the closing tag in the
// part the handler reads, so that every reply is taken at once instead of
// after a 3-second wait.

#include "support/PeerSections.h"

#include <string>

// The units the handler reads of text: up to its first zero unit, at most
// the whole receive section.
std::wstring ReadablePart(const std::wstring& text);

// Clears the receive section and writes text there (at most the section's
// units, no terminating zero when it fills it), with the closing tag put at
// the end of the readable part when that lacks one.
void PlaceTakenReply(PeerSections& peer, const std::wstring& text);

// True when the handler has acknowledged: every unit of the receive section
// zero and "ACK" in the send section.
bool IsAcknowledged(const PeerSections& peer);

// Waits, polling every millisecond, until the receive section's first unit
// is zero, the first step of an acknowledgement; false after timeoutMs.
bool WaitUntilTaken(const PeerSections& peer, unsigned timeoutMs);
