#pragma once

// Reading menus back for tests, robustness runs and benchmarks: one entry,
// a whole tree as text or as a list of shapes, and what a host shows of the
// handler.

#include "platform/Raii.h"

#include <windows.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

struct MenuEntry
{
    bool found = false;
    UINT id = 0;
    UINT type = 0;
    UINT state = 0;
    HMENU submenu = nullptr;
    std::wstring caption;
};

// The entry at position, read with GetMenuItemInfoW.
MenuEntry EntryAt(HMENU menu, UINT position);

// The whole menu tree as text, one entry per line with its identifier, type,
// state and caption, submenus indented: for comparing a menu before and after.
std::wstring DescribeMenu(HMENU menu);

// A menu holding the host's own entries: "Open" (id 1) and "Properties"
// (id 2), as a host's menu holds before handlers add theirs.
UniqueMenu MakeHostMenu();

// The user-handle slots (low words) that n newly created menus get. When
// nothing leaks, the same slots come back each time.
std::set<WORD> FreshMenuSlots(int n);

// What the host shows of the handler in menu, whose entry at position 1 is
// the handler's: the first entry of the companion's submenu, the
// placeholder's caption, or "no entry".
std::wstring ShownCaption(HMENU menu);

struct ShapeEntry
{
    unsigned depth; // 0 for the menu's own entries
    UINT id;
    UINT type;
    UINT state;
    bool hasSubmenu;

    bool operator==(const ShapeEntry& other) const
    {
        return depth == other.depth && id == other.id && type == other.type &&
               state == other.state && hasSubmenu == other.hasSubmenu;
    }
};

// For test failure messages.
void PrintTo(const ShapeEntry& entry, std::ostream* out);

// Every entry of menu and its submenus, in pre-order.
std::vector<ShapeEntry> MenuShape(HMENU menu);

// Every entry in the subtree of the entry at position of menu, that entry
// first.
std::vector<ShapeEntry> SubtreeShape(HMENU menu, int position);

// The shape without the state bits an update may change (the grayed bits),
// for comparing a menu before and after updates.
std::vector<ShapeEntry> WithoutGrayedBits(std::vector<ShapeEntry> shape);

// Identifiers in shape outside [first, first + count) (64-bit arithmetic, so
// a range at the top of the identifier space does not wrap). Describes them,
// empty when there are none.
std::wstring IdentifiersOutside(const std::vector<ShapeEntry>& shape, UINT first,
                                unsigned long long count);
