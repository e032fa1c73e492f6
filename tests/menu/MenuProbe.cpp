/*
 * Reads menus back for the tests through GetMenuItemInfoW, one entry at a time or, by recursion
 * into submenus, as text for a whole tree. It also makes the host menu the tests build into and
 * probes which handle slots new menus get.
 */
#include "MenuProbe.h"

#include <cwchar>
#include <vector>

MenuEntry EntryAt(HMENU menu, UINT position)
{
    MenuEntry entry;
    wchar_t caption[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = caption;
    // On input this is the buffer's size, so a caption longer than 255 units comes back cut.
    info.cch = ARRAYSIZE(caption);
    if (!GetMenuItemInfoW(menu, position, TRUE, &info))
        return entry;
    entry.found = true;
    entry.id = info.wID;
    entry.type = info.fType;
    entry.state = info.fState;
    entry.submenu = info.hSubMenu;
    entry.caption = caption;
    return entry;
}

namespace
{
void Describe(HMENU menu, int depth, std::wstring& out)
{
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
    {
        const MenuEntry entry = EntryAt(menu, static_cast<UINT>(i));
        wchar_t line[400];
        // An empty string padded to a width of depth * 2 gives the indent.
        swprintf(line, ARRAYSIZE(line), L"%*s%u type %#x state %#x [%ls]\n", depth * 2, L"",
                 entry.id, entry.type, entry.state, entry.caption.c_str());
        out += line;
        if (entry.submenu != nullptr)
            Describe(entry.submenu, depth + 1, out);
    }
}
} // namespace

std::wstring DescribeMenu(HMENU menu)
{
    std::wstring out;
    Describe(menu, 0, out);
    return out;
}

UniqueMenu MakeHostMenu()
{
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
    AppendMenuW(menu.Get(), MF_STRING, 2, L"Properties");
    return menu;
}

std::set<WORD> FreshMenuSlots(int n)
{
    std::vector<HMENU> menus;
    std::set<WORD> slots;
    for (int i = 0; i < n; ++i)
    {
        menus.push_back(CreateMenu());
        slots.insert(LOWORD(reinterpret_cast<ULONG_PTR>(menus.back())));
    }
    // Menus are destroyed only once all n exist, otherwise one freed slot could be handed out
    // again and again.
    for (HMENU menu : menus)
        DestroyMenu(menu);
    return slots;
}
