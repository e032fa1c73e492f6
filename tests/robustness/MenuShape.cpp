/*
 * Flattens menu trees into lists of plain entries, so that tests compare and check values instead
 * of live menus. One recursive walk serves both the whole-menu and the subtree reading; the
 * remaining helpers work on the finished list alone.
 */
#include "MenuShape.h"

namespace
{
void Collect(HMENU menu, unsigned depth, std::vector<ShapeEntry>& shape)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i)
    {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU;
        // An entry that cannot be read, say because it went after the count was taken, is left out
        // with its submenu.
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info))
            continue;
        shape.push_back({depth, info.wID, info.fType, info.fState, info.hSubMenu != nullptr});
        if (info.hSubMenu != nullptr)
            Collect(info.hSubMenu, depth + 1, shape);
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
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_SUBMENU;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info))
        return shape;
    // Depths count from the chosen entry, not from the menu: it gets 0, its children 1.
    shape.push_back({0, info.wID, info.fType, info.fState, info.hSubMenu != nullptr});
    if (info.hSubMenu != nullptr)
        Collect(info.hSubMenu, 1, shape);
    return shape;
}

std::vector<ShapeEntry> WithoutGrayedBits(std::vector<ShapeEntry> shape)
{
    // MFS_GRAYED covers two bits (0x3), and both are cleared.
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
        // With first 0xFFFFFFF0 and count 16 the end is 0x100000000, so 0xFFFFFFFF is inside. A
        // count of 0 puts every identifier outside.
        if (id >= first && id < first + count)
            continue;
        outside += (outside.empty() ? L"" : L", ") + std::to_wstring(entry.id);
    }
    return outside;
}
