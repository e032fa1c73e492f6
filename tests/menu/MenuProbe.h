#pragma once

// Reading menus back for tests.

#include "platform/Raii.h"

#include <windows.h>

#include <set>
#include <string>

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
