#pragma once

// Putting robustness replies into the receive section the way a careless
// companion could: any units at all, but always with the closing tag in the
// part the handler reads, so that every reply is taken at once instead of
// after a 3-second wait. A first reply is placed as the late answer to the
// very menu request the right-click is about to send (that request already in
// the send section), which the handler takes at once; any other reply found
// before a menu request it clears as an earlier one.

#include "support/PeerSections.h"

#include <string>

// The units the handler reads of text: up to its first zero unit, at most
// the whole receive section.
std::wstring ReadablePart(const std::wstring& text);

// Clears the receive section and writes text there (at most the section's
// units, no terminating zero when it fills it), with the closing tag put at
// the end of the readable part when that lacks one.
void PlaceTakenReply(PeerSections& peer, const std::wstring& text);

// The same, as the answer to a menu request for path that went unanswered in
// time: the next right-click on path takes it at once.
void PlaceLateAnswer(PeerSections& peer, const std::wstring& path, const std::wstring& text);

// True when the handler has acknowledged: every unit of the receive section
// zero and "ACK" in the send section.

// Waits, polling every millisecond, until the receive section's first unit
// is zero, the first step of an acknowledgement; false after timeoutMs.
bool WaitUntilTaken(const PeerSections& peer, unsigned timeoutMs);
