#pragma once

// Reading whole menu trees back, to check what a call left in a host menu.

#include <windows.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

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
