#pragma once

// Applies a companion update reply to a menu built by BuildMenuFromReplyText:
// for a status of "Success" (any letter case) every "item" that carries an
// "enabled" attribute names an entry by its hexadecimal offset ("menuID") and
// the submenu that holds it by its parent element's "menuID". The entry takes
// the item's state and caption and keeps its position, identifier and type.
// Entries that own a submenu, and items that name no entry of the companion's
// menu, change nothing. Any other status changes nothing.
//
// A malformed reply or a failing DOM call raises XmlError
// (platform/XmlError.h); items applied before it stay applied. COM must be
// initialised on the calling thread.

#include <windows.h>

#include <atomic>

// The menu an update goes to. Both values are read afresh at each use, so
// that an update follows the latest QueryContextMenu.
struct UpdateTarget
{
    const std::atomic<HMENU>& hostMenu;
    const std::atomic<UINT>& firstCommandId;
};

void ApplyUpdateReply(const wchar_t* replyText, const UpdateTarget& target);

// The same for a fixed menu and first command identifier.
void ApplyUpdateReplyText(const wchar_t* replyText, HMENU hostMenu, UINT firstCommandId);

// A "menuID" text as a command offset, read as wcstol does in base 16:
// leading white space, an optional sign and "0x" prefix, digits up to the
// first other character; no digits give 0, values beyond the 32-bit range
// give its nearest limit.
// hadDigits, when given, tells whether any digit was read.
long ParseCommandOffset(const wchar_t* text, bool* hadDigits = nullptr);
