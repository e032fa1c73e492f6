/*
 * Every entry read here goes through EntryAt, which copies one entry out of the system's menu.
 * Describe and Collect call it for each position and step into a submenu right after its own
 * entry, so text and shapes both come out in pre-order. Shapes carry no caption and no handle,
 * which lets a menu be compared with another one or with itself after an update.
 */
#include "support/MenuReader.h"

#include <cwchar>
#include <vector>

MenuEntry EntryAt(HMENU menu, UINT position)
{
    MenuEntry entry;
    // Zeroed, so an entry without text yields an empty caption; text beyond 255 characters is cut
    // to leave room for the terminating zero.
    wchar_t caption[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = caption;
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
    // GetMenuItemCount gives -1 for an invalid menu, which ends this signed loop at once. An entry
    // that cannot be read still gets a line, with default values.
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
    {
        const MenuEntry entry = EntryAt(menu, static_cast<UINT>(i));
        wchar_t line[400];
        // The width argument pads an empty string, so depth 2 indents by four spaces.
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
    std::vector<UniqueMenu> menus;
    std::set<WORD> slots;
    for (int i = 0; i < n; ++i)
    {
        // Keeping all the menus until the end stops one slot from being given out twice.
        menus.emplace_back(CreateMenu());
        slots.insert(LOWORD(reinterpret_cast<ULONG_PTR>(menus.back().Get())));
    }
    return slots;
}

std::wstring ShownCaption(HMENU menu)
{
    const MenuEntry entry = EntryAt(menu, 1);
    if (!entry.found)
        return L"no entry";
    if (entry.submenu == nullptr)
        return entry.caption;
    // An empty submenu gives an empty caption, since EntryAt then returns a default entry.
    return EntryAt(entry.submenu, 0).caption;
}

namespace
{
ShapeEntry ShapeOf(const MenuEntry& entry, unsigned depth)
{
    return {depth, entry.id, entry.type, entry.state, entry.submenu != nullptr};
}

void Collect(HMENU menu, unsigned depth, std::vector<ShapeEntry>& shape)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i)
    {
        const MenuEntry entry = EntryAt(menu, static_cast<UINT>(i));
        if (!entry.found)
            continue;
        shape.push_back(ShapeOf(entry, depth));
        if (entry.submenu != nullptr)
            Collect(entry.submenu, depth + 1, shape);
    }
}
} // namespace

void PrintTo(const ShapeEntry& entry, std::ostream* out)
{
    *out << "{depth " << entry.depth << ", id " << entry.id << ", type 0x" << std::hex << entry.type
         << ", state 0x" << entry.state << std::dec << (entry.hasSubmenu ? ", submenu}" : "}");
}

std::vector<ShapeEntry> MenuShape(HMENU menu)
{
    std::vector<ShapeEntry> shape;
    Collect(menu, 0, shape);
    return shape;
}

std::vector<ShapeEntry> SubtreeShape(HMENU menu, int position)
{
    std::vector<ShapeEntry> shape;
    const MenuEntry entry = EntryAt(menu, static_cast<UINT>(position));
    if (!entry.found)
        return shape;
    // Depths count from the chosen entry, so its children have depth 1 wherever the menu itself is
    // nested.
    shape.push_back(ShapeOf(entry, 0));
    if (entry.submenu != nullptr)
        Collect(entry.submenu, 1, shape);
    return shape;
}

std::vector<ShapeEntry> WithoutGrayedBits(std::vector<ShapeEntry> shape)
{
    // Clears both bits of MFS_GRAYED (0x3): state 0xB, checked and grayed, becomes 0x8.
    for (ShapeEntry& entry : shape)
        entry.state &= ~static_cast<UINT>(MFS_GRAYED);
    return shape;
}

std::wstring IdentifiersOutside(const std::vector<ShapeEntry>& shape, UINT first,
                                unsigned long long count)
{
    std::wstring outside;
    for (const ShapeEntry& entry : shape)
    {
        const unsigned long long id = entry.id;
        // With first 0xFFFFFFF0 and count 0x10 the end is 0x100000000, so identifier 0xFFFFFFFF
        // still counts as inside.
        if (id >= first && id < first + count)
            continue;
        outside += (outside.empty() ? L"" : L", ") + std::to_wstring(entry.id);
    }
    return outside;
}
