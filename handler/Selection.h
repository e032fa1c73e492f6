#pragma once

// The whole selection a menu asks the companion about: every selected item's
// full path, in the order the host gives them, the first being the path of
// the menu request itself. It is kept only up to the selection section's
// limits (protocol/SelectionSection.h: SelectionPathLimit paths,
// SelectionTextUnits units of text with their zeros), which is all the link
// can hand on: a selection of a hundred thousand items costs the host neither
// the memory for all their paths nor the time to read them (the platform
// finds the drop list's item n by walking past the n before it). The items
// beyond the limits are counted.
//
// None of these functions throws: without memory the selection ends where it
// got to, and the items not taken count as left out.

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <string>
#include <vector>

struct SelectedItems
{
    std::vector<std::wstring> paths;
    // Selected items left out for the limits (or for want of memory).
    LONG omitted = 0;

    bool Empty() const noexcept { return paths.empty(); }
};

// The paths of a drop list (the CF_HDROP medium of the host's data object):
// files and folders. An entry the platform gives no path for is passed over;
// the first path is that of the list's first entry, or there is none.
SelectedItems SelectionOfDrop(HDROP drop) noexcept;

// The file-system paths (SIGDN_FILESYSPATH) of a shell item array's items,
// in its order. An item without one (a library, a printer) is passed over;
// there is no selection at all when the first item has none, as a request
// always names the first item.
SelectedItems SelectionOfItems(IShellItemArray* items) noexcept;
