/*
 * Records a menu and its submenus as a flat pre-order list, and turns such lists into text: an
 * indented tree, or the differences between two of them. Both texts depend on a range of
 * identifiers: entries inside it are labelled by their offset from its start, while those outside
 * count as the host's and are left out of the differences. Separately, captions can be reduced to
 * the text a user sees, without access-key markers.
 */
#include "tools/MenuSnapshot.h"

#include <map>

namespace
{
// A menu entry's bitmap as "bitmap 16x16"; empty for none.
std::wstring BitmapText(HBITMAP bitmap)
{
    if (bitmap == nullptr)
        return L"";
    BITMAP shape{};
    // GetObjectW returns the number of bytes it stored, so any other size means the handle is no
    // ordinary bitmap, as with the predefined HBMMENU values.
    if (GetObjectW(bitmap, sizeof(shape), &shape) != sizeof(shape))
        return L"bitmap (not a bitmap that can be read)";
    return L"bitmap " + std::to_wstring(shape.bmWidth) + L"x" + std::to_wstring(shape.bmHeight);
}

void Collect(HMENU menu, int depth, std::vector<SnapshotEntry>& out)
{
    // An invalid menu gives -1, so the loop does not run.
    const int count = GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position)
    {
        wchar_t caption[512] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING | MIIM_BITMAP;
        info.dwTypeData = caption;
        // One less than the zeroed buffer holds, so the text stays terminated; longer captions
        // come out cut.
        info.cch = 511;
        // An entry that cannot be read is left out along with its submenu, but those after it keep
        // their true positions.
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info))
            continue;
        SnapshotEntry entry;
        entry.depth = depth;
        entry.position = static_cast<UINT>(position);
        entry.id = info.wID;
        entry.type = info.fType;
        entry.state = info.fState;
        entry.ownsSubmenu = info.hSubMenu != nullptr;
        entry.caption = (info.fType & MFT_SEPARATOR) ? L"" : caption;
        entry.icon = BitmapText(info.hbmpItem);
        out.push_back(entry);
        if (info.hSubMenu != nullptr)
            Collect(info.hSubMenu, depth + 1, out);
    }
}

bool Same(const SnapshotEntry& a, const SnapshotEntry& b)
{
    return a.depth == b.depth && a.position == b.position && a.id == b.id && a.type == b.type &&
           a.state == b.state && a.ownsSubmenu == b.ownsSubmenu && a.caption == b.caption &&
           a.icon == b.icon;
}

bool Same(const std::vector<SnapshotEntry>& a, const std::vector<SnapshotEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!Same(a[i], b[i]))
            return false;
    return true;
}

std::wstring Hex(UINT value)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%x", value);
    return text;
}

std::wstring TypeName(const SnapshotEntry& entry)
{
    // MFT_STRING is zero and cannot be tested as a bit, so it is what remains when neither flag is
    // set.
    if (entry.type & MFT_SEPARATOR)
        return L"separator";
    if (entry.type & MFT_RADIOCHECK)
        return L"radiocheck";
    return L"string";
}

std::wstring StateName(UINT state)
{
    std::wstring name = (state & MFS_GRAYED) ? L"grayed" : L"enabled";
    if (state & MFS_CHECKED)
        name += L" checked";
    return name;
}

// In a range starting at 100, id 116 becomes "offset 16 (0x10)".
std::wstring Label(const SnapshotEntry& entry, const MenuRange& range)
{
    if (range.Holds(entry.id))
    {
        const UINT offset = entry.id - range.first;
        return L"offset " + std::to_wstring(offset) + L" (" + Hex(offset) + L")";
    }
    return L"host entry id " + std::to_wstring(entry.id);
}
} // namespace

std::vector<SnapshotEntry> TakeSnapshot(HMENU menu)
{
    std::vector<SnapshotEntry> entries;
    if (menu != nullptr)
        Collect(menu, 0, entries);
    return entries;
}

// Takes snapshots at least 5 ms apart until two in a row agree, which shows that the menu has
// stopped changing. After ten rounds without agreement the latest one is returned, so a menu that
// keeps changing cannot hold the caller forever.
std::vector<SnapshotEntry> TakeSettledSnapshot(HMENU menu)
{
    std::vector<SnapshotEntry> last = TakeSnapshot(menu);
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        Sleep(5);
        std::vector<SnapshotEntry> next = TakeSnapshot(menu);
        if (Same(last, next))
            return next;
        last = std::move(next);
    }
    return last;
}

std::wstring FormatTree(const std::vector<SnapshotEntry>& entries, const MenuRange& range)
{
    std::wstring text;
    for (const SnapshotEntry& entry : entries)
    {
        // Depth 0 is indented by 2 spaces and depth 1 by 6; an icon goes on its own line, 2 spaces
        // further in than its entry.
        text.append(static_cast<size_t>(entry.depth) * 4 + 2, L' ');
        if (entry.type & MFT_SEPARATOR)
        {
            text += L"--------";
            // A host separator ends here as a bare rule, while one in the range goes on to show
            // its identifier and type.
            if (!range.Holds(entry.id))
            {
                text += L"\n";
                continue;
            }
        }
        else
            text += L"\"" + entry.caption + L"\"";
        if (range.Holds(entry.id))
            text += L"  id " + std::to_wstring(entry.id) + L"  " + Label(entry, range);
        else
            text += L"  (host entry)";
        text += L"  " + TypeName(entry);
        if (!(entry.type & MFT_SEPARATOR))
            text += L"  " + StateName(entry.state);
        if (entry.ownsSubmenu)
            text += L"  submenu:";
        text += L"\n";
        if (!entry.icon.empty())
            text.append(static_cast<size_t>(entry.depth) * 4 + 4, L' ') +=
                L"(" + entry.icon + L")\n";
    }
    return text;
}

// Pairs entries by identifier, not by place, so an entry that moved is reported as moved rather
// than as removed and new. Changed and new entries come in the order of after, then the removed
// ones by rising identifier.
std::vector<std::wstring> DescribeChanges(const std::vector<SnapshotEntry>& before,
                                          const std::vector<SnapshotEntry>& after,
                                          const MenuRange& range)
{
    // Holds pointers into before, which outlives the map. If an identifier occurs twice there, the
    // later entry is the one compared.
    std::map<UINT, const SnapshotEntry*> old;
    for (const SnapshotEntry& entry : before)
        if (range.Holds(entry.id))
            old[entry.id] = &entry;
    std::vector<std::wstring> changes;
    std::map<UINT, bool> seen;
    for (const SnapshotEntry& entry : after)
    {
        if (!range.Holds(entry.id))
            continue;
        seen[entry.id] = true;
        auto found = old.find(entry.id);
        if (found == old.end())
        {
            changes.push_back(Label(entry, range) + L": new entry '" + entry.caption + L"'");
            continue;
        }
        const SnapshotEntry& was = *found->second;
        std::wstring parts;
        auto add = [&parts](const std::wstring& part) {
            parts += parts.empty() ? L"" : L", ";
            parts += part;
        };
        if (was.caption != entry.caption)
            add(L"caption '" + was.caption + L"' -> '" + entry.caption + L"'");
        // Compares the names, not the raw bits, so state bits that StateName does not show, such
        // as highlighting, do not count as a change.
        if (StateName(was.state) != StateName(entry.state))
            add(StateName(was.state) + L" -> " + StateName(entry.state));
        if (was.position != entry.position || was.depth != entry.depth)
            add(L"moved from position " + std::to_wstring(was.position) + L" to " +
                std::to_wstring(entry.position));
        if (TypeName(was) != TypeName(entry))
            add(L"type " + TypeName(was) + L" -> " + TypeName(entry));
        if (was.icon != entry.icon)
            add((was.icon.empty() ? L"no icon" : was.icon) + L" -> " +
                (entry.icon.empty() ? L"no icon" : entry.icon));
        if (!parts.empty())
            changes.push_back(Label(entry, range) + L": " + parts);
    }
    for (const auto& [id, entry] : old)
        if (seen.find(id) == seen.end())
            changes.push_back(Label(*entry, range) + L": removed");
    return changes;
}

// Drops single ampersands and turns each pair into one: "&Open" becomes "Open" and "A && B"
// becomes "A & B". A lone ampersand at the end is dropped as well.
std::wstring PlainCaption(const std::wstring& caption)
{
    std::wstring plain;
    for (size_t i = 0; i < caption.size(); ++i)
    {
        if (caption[i] == L'&')
        {
            if (i + 1 < caption.size() && caption[i + 1] == L'&')
                plain += L'&';
            else
                continue;
            // Steps over the second ampersand of the pair, which would otherwise be read as a
            // marker of its own or as the start of another pair.
            ++i;
            continue;
        }
        plain += caption[i];
    }
    return plain;
}
