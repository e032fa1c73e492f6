#pragma once

// The replies the benchmarks measure with, each with the facts a report needs
// about it.

#include <string>

struct BenchReply
{
    std::wstring text;
    unsigned elements = 0; // elements of the menu tree, or items of an update
    unsigned depth = 0;    // deepest nesting of the menu tree (menubar = 1)
    unsigned owners = 0;   // elements with children: each gets a submenu
};

// The largest first reply the receive section carries (at most 4095 units
// before its terminating zero): a wide part, several owners with a row of
// entries each, and a deep part, a chain of nested submenus.
BenchReply LargestMenuReply(unsigned maxUnits);

// A first reply of 1 + groups * (1 + perGroup) + extra elements: extra plain
// entries, then groups owners of perGroup entries each, all below the menubar.
// Offsets: the extra entries are 1..extra; owner g is at
// extra + 1 + g * (perGroup + 1), its entries follow it.
BenchReply GroupedMenuReply(unsigned groups, unsigned perGroup, unsigned extra);

// An update reply for GroupedMenuReply's menu that changes count entries
// (state and caption), spread over the groups in turn; variant picks one of
// two sets of captions and states so that applying the two in turn always
// changes something.
BenchReply GroupedUpdateReply(unsigned groups, unsigned perGroup, unsigned extra, unsigned count,
                              unsigned variant);

// Offset of entry index (0-based) of owner group in GroupedMenuReply's menu.
unsigned GroupedEntryOffset(unsigned perGroup, unsigned extra, unsigned group, unsigned index);
unsigned GroupedOwnerOffset(unsigned perGroup, unsigned extra, unsigned group);

// The caption GroupedUpdateReply gives an entry in a variant.
std::wstring GroupedUpdateCaption(unsigned offset, unsigned variant);
