#pragma once

// The menu operations the handler uses on the host's context menu and on the
// submenus it creates. Entries are addressed by position (from 0 within one
// menu) or by command identifier; a lookup by command also searches the
// menu's submenus, except PositionOfCommand, which looks at the menu's own
// entries only. The menu service accepts these calls from any thread.

#include <windows.h>

namespace HostMenu
{
// A new empty menu, owned by the caller until it is attached to an entry.
HMENU Create();

// A separator at position (identifier 0, no text); later entries move down.
void InsertSeparator(HMENU menu, UINT position);

// The frame the handler's one entry stands in at the top of the host's menu,
// ahead of the host's own entries: a separator at position 0, the entry that
// insertEntry(1) puts at position 1, a separator at position 2. Returns what
// insertEntry returns; when it throws, the first separator stays and the
// second is not inserted.
template <typename InsertEntry> auto InsertFramed(HMENU menu, InsertEntry&& insertEntry)
{
    InsertSeparator(menu, 0);
    auto result = insertEntry(1u);
    InsertSeparator(menu, 2);
    return result;
}

// Removes the entry at position (destroying a submenu it owns).
bool DeleteAt(HMENU menu, UINT position);

// The entry described by item at position; later entries move down. False
// when the menu service refused it.
bool InsertItem(HMENU menu, UINT position, const MENUITEMINFOW& item);

// Fill item for the fields its fMask names; false when there is no such entry.
bool GetItemByPosition(HMENU menu, UINT position, MENUITEMINFOW& item);
bool GetItemByCommand(HMENU menu, UINT commandId, MENUITEMINFOW& item);

// The submenu of the entry at position, or null.
HMENU SubmenuAt(HMENU menu, int position);

// The number of entries; 0 or less for no entries or no menu.
int ItemCount(HMENU menu);

// Removes the entry with commandId (destroying a submenu it owns).
bool DeleteByCommand(HMENU menu, UINT commandId);

// Position of the menu's own entry with commandId, or -1.
int PositionOfCommand(HMENU menu, UINT commandId);
} // namespace HostMenu
