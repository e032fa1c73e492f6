#pragma once

// A copy of everything a popup menu shows, entry by entry and depth first,
// so that the stand-in can print the tree the handler built and, later, what
// live updates changed in it.

#include <windows.h>

#include <string>
#include <vector>

struct SnapshotEntry
{
    int depth = 0;
    UINT position = 0;
    UINT id = 0;
    UINT type = 0;  // MFT_* bits
    UINT state = 0; // MFS_* bits
    bool ownsSubmenu = false;
    std::wstring caption;
    // What the entry shows beside its caption: "bitmap 16x16" for a classic
    // menu entry's bitmap, "icon <location>" for a Windows 11 command's
    // icon; empty for none.
    std::wstring icon;
};

struct MenuRange
{
    UINT first = 0;
    UINT last = 0;
    bool Holds(UINT id) const { return id >= first && id <= last; }
};

std::vector<SnapshotEntry> TakeSnapshot(HMENU menu);

// Two snapshots a moment apart that agree: an update replaces an entry by
// deleting and inserting it, and a snapshot taken in between would show it
// missing.
std::vector<SnapshotEntry> TakeSettledSnapshot(HMENU menu);

// One line per entry, indented by depth:
//   "Corvane"  id 28672  offset 0 (0x0)  string  enabled  submenu
// Entries outside the range are the host's own and say so. An entry with an
// icon has a line of its own below it, "(bitmap 16x16)" or
// "(icon C:\Tools	ool.dll,-101)", indented two more.
std::wstring FormatTree(const std::vector<SnapshotEntry>& entries, const MenuRange& range);

// One line per difference, entries matched by identifier (the handler's are
// unique), e.g.
//   offset 2 (0x2): caption 'Size: working...' -> 'Size: 5 bytes', grayed -> enabled
std::vector<std::wstring> DescribeChanges(const std::vector<SnapshotEntry>& before,
                                          const std::vector<SnapshotEntry>& after,
                                          const MenuRange& range);

// Captions without access-key markers, for a match by caption.
std::wstring PlainCaption(const std::wstring& caption);
