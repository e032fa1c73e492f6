/*
 * Builds the numbered list of entries for one menu and writes the reply texts from it. The
 * constructor flattens the entry tree into a list in which an entry's index equals its offset;
 * lookups and both menu replies rely on that. The first reply sends the whole tree, while an
 * update sends chosen entries with the caption and state they have at that moment.
 */
#include "companion/ShownMenu.h"

#include <cwchar>
#include <map>

ShownMenu::ShownMenu(std::wstring menuPath, const std::wstring& title,
                     std::vector<MenuEntry> menuEntries)
    : path(std::move(menuPath)), entries(std::move(menuEntries))
{
    ShownEntry top;
    top.offset = 0;
    top.caption = title;
    // A top entry without a submenu is grayed unless it says otherwise; with
    // nothing in it, grayed is what it should be.
    top.enabled = !entries.empty();
    // The top entry must go in before Number runs, so that it takes offset 0 and its first child
    // gets 1. Number is given the member, not the parameter, because the list keeps pointers into
    // it.
    shown.push_back(top);
    Number(entries, 0);
}

void ShownMenu::Number(const std::vector<MenuEntry>& children, int parentOffset)
{
    for (const MenuEntry& entry : children)
    {
        ShownEntry numbered;
        // The list's size before the push is the next free offset. With a submenu A holding B,
        // followed by C, the offsets are A 1, B 2, C 3 and the parents 0, 1, 0.
        numbered.offset = static_cast<int>(shown.size());
        numbered.parentOffset = parentOffset;
        numbered.definition = &entry;
        numbered.caption = IsLiveAction(entry) ? WorkingCaption(entry) : entry.caption;
        numbered.enabled = !IsLiveAction(entry);
        shown.push_back(numbered);
        // Recursing right after the push puts children directly behind their parent. The offset
        // comes from the local copy, since pushes in the recursion may reallocate the list.
        if (entry.kind == MenuEntry::Kind::Submenu)
            Number(entry.children, numbered.offset);
    }
}

const ShownEntry* ShownMenu::AtOffset(int offset) const
{
    if (offset < 0 || offset >= static_cast<int>(shown.size()))
        return nullptr;
    return &shown[offset];
}

ShownEntry* ShownMenu::AtOffset(int offset)
{
    // Casting const away is allowed because this overload runs only on a non-const menu.
    return const_cast<ShownEntry*>(static_cast<const ShownMenu*>(this)->AtOffset(offset));
}

std::wstring ShownMenu::WorkingCaption(const MenuEntry& entry)
{
    return entry.caption + L": working...";
}

std::wstring ShownMenu::ResultCaption(const MenuEntry& entry, const std::wstring& value)
{
    return entry.caption + L": " + value;
}

// Works character by character, so text that is already escaped is escaped again: "&amp;" becomes
// "&amp;amp;". Apostrophes pass unchanged, which suits the double-quoted attributes written below.
std::wstring EscapeXml(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text)
    {
        switch (c)
        {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        default:
            // Control characters other than tab cannot appear in XML, not
            // even as references; a caption is one line anyway.
            if (c >= 0x20 || c == L'\t')
                out += c;
            break;
        }
    }
    return out;
}

namespace
{
const wchar_t* const ReplyStart = L"<LumoMessage><Status>Success</Status>";
const wchar_t* const ReplyEnd = L"</LumoMessage>";

std::wstring Attributes(const ShownEntry& entry)
{
    return L" value=\"" + EscapeXml(entry.caption) + L"\" enabled=\"" +
           (entry.enabled ? L"true" : L"false") + L"\"";
}

// The entries directly in the submenu of the entry at parentOffset.
std::vector<const ShownEntry*> Children(const ShownMenu& menu, int parentOffset)
{
    // Scanning the whole list keeps siblings in offset order. The pointers refer to the menu's own
    // list and hold only while that list is unchanged.
    std::vector<const ShownEntry*> children;
    for (const ShownEntry& entry : menu.Entries())
        if (entry.parentOffset == parentOffset)
            children.push_back(&entry);
    return children;
}

// Writes an entry and, recursively, its subtree. No offsets are written, so the element order
// alone carries the numbering and must stay the same as in Number; leaving out a separator, for
// instance, would shift each later entry by one.
void AppendShown(const ShownMenu& menu, const ShownEntry& entry, std::wstring& out)
{
    const bool separator =
        entry.definition != nullptr && entry.definition->kind == MenuEntry::Kind::Separator;
    const wchar_t* name = entry.definition == nullptr ? L"menubar"
                          : separator                 ? L"separator"
                                                      : L"item";
    std::vector<const ShownEntry*> children = Children(menu, entry.offset);
    out += L"<";
    out += name;
    out += Attributes(entry);
    if (children.empty())
    {
        out += L"/>";
        return;
    }
    out += L">";
    for (const ShownEntry* child : children)
        AppendShown(menu, *child, out);
    out += L"</";
    out += name;
    out += L">";
}
} // namespace

std::wstring FirstReply(const ShownMenu& menu)
{
    std::wstring out = ReplyStart;
    if (!menu.Entries().empty())
        AppendShown(menu, menu.Entries().front(), out);
    out += ReplyEnd;
    return out;
}

std::wstring UpdateReply(const ShownMenu& menu, const std::vector<int>& offsets)
{
    // The handler looks for the submenu that holds an item through the
    // "menuID" of the item's parent element, so items are grouped by parent.
    std::map<int, std::vector<const ShownEntry*>> byParent;
    for (int offset : offsets)
    {
        const ShownEntry* entry = menu.AtOffset(offset);
        // Drops offsets that name no entry, and the top entry, which has no parent to be grouped
        // under.
        if (entry != nullptr && entry->parentOffset >= 0)
            byParent[entry->parentOffset].push_back(entry);
    }
    std::wstring out = ReplyStart;
    wchar_t hex[16];
    // Groups come out in ascending parent offset, items within a group in the caller's order, and
    // a repeated offset is written twice. Nested submenus appear side by side, not inside each
    // other.
    for (const auto& [parent, entries] : byParent)
    {
        // Offsets are written in lowercase hexadecimal without a prefix, so 26 becomes "1a".
        swprintf(hex, 16, L"%x", parent);
        out += L"<submenu menuID=\"";
        out += hex;
        out += L"\">";
        for (const ShownEntry* entry : entries)
        {
            swprintf(hex, 16, L"%x", entry->offset);
            out += L"<item menuID=\"";
            out += hex;
            out += L"\"";
            out += Attributes(*entry);
            out += L"/>";
        }
        out += L"</submenu>";
    }
    out += ReplyEnd;
    return out;
}

std::wstring StatusReply(const std::wstring& status)
{
    return L"<LumoMessage><Status>" + EscapeXml(status) + L"</Status>" + ReplyEnd;
}
