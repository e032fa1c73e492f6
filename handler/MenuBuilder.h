#pragma once

// Turns the companion's reply to a menu request into entries of the host's
// context menu. Entries take positions 0 to 2 of the host menu (separator,
// the companion's entry, separator), ahead of the host's own entries.
//
// Every element of the reply's menu tree, the menubar included, uses one
// command identifier, handed out in pre-order from firstCommandId. Entries
// whose identifier lies beyond lastCommandId (the host's last identifier) are
// not inserted, nor is anything below them; the others keep their pre-order
// identifiers, and the count returned still covers the whole tree.
//
// The reply is read once by reply/ReplyReader.h. A malformed one raises
// XmlError (platform/XmlError.h) with the reading's result: one that stopped
// inside the menu tree leaves the frame's first separator in the host menu,
// as a build stopped there does; nothing of the tree is attached. COM must
// be initialised on the calling thread.

#include "handler/MenuIcons.h"
#include "reply/ReplyReader.h"

#include <windows.h>

#include <optional>
#include <string>

// Builds the menu for a reply read by ReadMenuReply (with at least the
// host's range shown) and returns the number of command identifiers used:
// - status "Success" (exact case): the menubar tree; the number of its
//   elements. Each element is an entry, and one with child nodes owns a
//   submenu holding one entry per child; a child node that is not an
//   element, or a missing "value" or "enabled" attribute, raises E_POINTER;
// - status "Busy" (exact case): one grayed "Corvane" entry; 1;
// - any other status: nothing is inserted; 0. The status is shown in a
//   message box (no owner, the platform's default title, OK only), which
//   returns when the user has closed it; with statusToShow, the status is
//   put there instead, for the caller to show when it is ready to;
// - "Success" without a menubar (an update reply, which answers no menu
//   request): nothing is inserted; 0.
// With icons, an entry (not a separator) whose element carries an icon
// location shows the bitmap icons makes for it; one whose icon cannot be
// read, and every entry without icons, shows none and goes in as before.
UINT BuildMenu(const MenuReplyReading& reply, HMENU hostMenu, UINT firstCommandId,
               UINT lastCommandId, std::optional<std::wstring>* statusToShow = nullptr,
               MenuIcons* icons = nullptr);

// Reads replyText for the host's range and builds its menu.
UINT BuildMenuFromReplyText(const wchar_t* replyText, HMENU hostMenu, UINT firstCommandId,
                            UINT lastCommandId, std::optional<std::wstring>* statusToShow = nullptr,
                            MenuIcons* icons = nullptr);

// Inserts one entry at position of menu. The node name decides the type:
// "separator" a separator, "menubar" a string, any other name (compared with
// case) a radio-check entry. An entry with a submenu takes ownership of it and
// always shows enabled; one without shows grayed unless enabled. A refused
// insertion is not reported (a submenu it was meant to own stays the
// caller's). Always returns 1.
int InsertMenuEntry(HMENU menu, HMENU subMenu, UINT position, UINT commandId,
                    const wchar_t* caption, bool enabled, const wchar_t* nodeName);

// The one grayed entry shown instead of the companion's menu, framed by
// separators like the menu, numbered with the first identifier (left out
// when the host's range has none): for a "Busy" reply and when no reply came.
// Returns 1, the identifiers it numbers.
UINT InsertPlaceholder(HMENU hostMenu, UINT firstCommandId, UINT lastCommandId,
                       const wchar_t* caption);

// The placeholders' captions: for a "Busy" reply; when the companion runs but
// did not answer in time; when it does not run at all.
inline constexpr const wchar_t* BusyCaption = L"Corvane";
inline constexpr const wchar_t* SilentCompanionCaption = L"Corvane (*)";
inline constexpr const wchar_t* NoCompanionCaption = L"Corvane (X)";
