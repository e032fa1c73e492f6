/*
 * Holds one menu as a flat list of entries linked by index and renders it as replies. While the
 * menu is built, each change is tried on the full tree reply and undone if that grows past
 * ReplyLimit. FirstReply then numbers the entries and freezes the structure: Add and SetIcon
 * refuse from there on. Later changes go through Update, which collects the changed indices, and
 * TakeUpdateReply, which sends as many of them as fit and keeps the rest.
 */
#include "kit/ServedMenu.h"

#include "kit/KitText.h"
#include "kit/include/rivudezer_kit.h"
#include "protocol/Protocol.h"

#include <algorithm>
#include <cwchar>

namespace rvkit
{
namespace
{
// Every entry's element: <name value="caption" enabled="true"/> without
// entries below it, <name value="caption" enabled="true">...</name> with;
// an icon, where there is one, as a third attribute.
const wchar_t* ElementName(ServedMenu::Kind kind)
{
    switch (kind)
    {
    case ServedMenu::Kind::Top:
        return L"menubar";
    case ServedMenu::Kind::Separator:
        return L"separator";
    // Items and submenus share a name; in the tree a submenu differs only by the elements nested
    // in it.
    default:
        return L"item";
    }
}

const wchar_t* EnabledText(bool enabled)
{
    return enabled ? L"true" : L"false";
}

std::wstring Hex(int value)
{
    // An int of 32 bits needs at most 8 hex digits, so 16 units are ample. Note the base: 26 is
    // written here as 1a, while ParseKitRequest reads a command's number as decimal.
    wchar_t text[16];
    swprintf(text, 16, L"%x", static_cast<unsigned>(value));
    return text;
}

// A handle's low half holds index + 1; the most entries a reply can carry
// are far fewer.
constexpr size_t MostEntries = 0xFFFF;
} // namespace

ServedMenu::ServedMenu(uint32_t menuSerial, MenuRequest menuRequest)
    : serial(menuSerial), request(std::move(menuRequest))
{
    // The top entry is always index 0 and the only one without a parent. An offset of -1 means not
    // numbered yet.
    entries.push_back(Entry{Kind::Top, -1, L"", false, 0, L"", L"", -1, {}});
}

uint64_t ServedMenu::HandleOf(size_t index) const
{
    // Serial in the high half, index + 1 in the low half, so that a low half of zero is never an
    // entry: serial 3 and index 0 give 0x300000001.
    return (static_cast<uint64_t>(serial) << 32) | static_cast<uint64_t>(index + 1);
}

int ServedMenu::IndexOf(uint64_t handle) const
{
    // A handle made for a menu with another serial is turned away before its low half is looked
    // at.
    if (SerialOf(handle) != serial)
        return -1;
    const uint64_t low = handle & 0xFFFFFFFFu;
    if (low == 0 || low > entries.size())
        return -1;
    return static_cast<int>(low - 1);
}

int32_t ServedMenu::Add(int parentIndex, Kind kind, const std::wstring& caption, bool enabled,
                        uintptr_t tag, int* index)
{
    // Only the top and submenus may have children, and nothing can be added after numbering, since
    // a new entry would have no offset.
    if (numbered || parentIndex < 0 || static_cast<size_t>(parentIndex) >= entries.size() ||
        (entries[parentIndex].kind != Kind::Top && entries[parentIndex].kind != Kind::Submenu))
        return RVKIT_E_INVALID;
    if (entries.size() >= MostEntries)
    {
        tooLargeNotice = true;
        return RVKIT_E_TOO_LARGE;
    }
    const int added = static_cast<int>(entries.size());
    // Both forms of the caption are kept: the escaped one goes into replies, the given one stays
    // as the caller passed it. push_back may move the entries, so the parent is reached by index
    // again afterwards.
    entries.push_back(
        Entry{kind, parentIndex, EscapeForReply(caption), enabled, tag, caption, L"", -1, {}});
    entries[parentIndex].children.push_back(added);
    // The entry is put in place first and the whole reply measured with it, because a first child
    // also changes how its parent is written. On failure both the link and the entry are removed,
    // and *index stays untouched.
    if (TreeReply().size() > ReplyLimit)
    {
        entries[parentIndex].children.pop_back();
        entries.pop_back();
        tooLargeNotice = true;
        return RVKIT_E_TOO_LARGE;
    }
    *index = added;
    return RVKIT_OK;
}

int32_t ServedMenu::SetTitle(const std::wstring& caption)
{
    Entry& top = entries[0];
    std::wstring escaped = EscapeForReply(caption);
    // After the swap, escaped holds the old caption, so a second swap restores it.
    std::swap(top.caption, escaped);
    // Once numbered, the size is not checked: an update group names its parent by number and does
    // not carry the title.
    if (!numbered && TreeReply().size() > ReplyLimit)
    {
        std::swap(top.caption, escaped);
        tooLargeNotice = true;
        return RVKIT_E_TOO_LARGE;
    }
    top.given = caption;
    return RVKIT_OK;
}

int32_t ServedMenu::SetIcon(int index, const std::wstring& file, int32_t iconIndex)
{
    if (numbered || index < 0 || static_cast<size_t>(index) >= entries.size() ||
        entries[index].kind == Kind::Separator)
        return RVKIT_E_INVALID;
    std::wstring icon;
    // An empty file leaves icon empty, which removes an icon set before. Otherwise the file and
    // index are joined with a comma and then escaped as one value.
    if (!file.empty())
        icon = EscapeForReply(file + L"," + std::to_wstring(iconIndex));
    std::swap(entries[index].icon, icon);
    if (TreeReply().size() > ReplyLimit)
    {
        std::swap(entries[index].icon, icon);
        tooLargeNotice = true;
        return RVKIT_E_TOO_LARGE;
    }
    return RVKIT_OK;
}

bool ServedMenu::TakeTooLargeNotice()
{
    // Reports the refusal once in the menu's life, however many additions fail afterwards.
    if (!tooLargeNotice || tooLargeTold)
        return false;
    tooLargeTold = true;
    return true;
}

bool ServedMenu::IsUpdatable(int index) const
{
    // Index 0 is excluded, so every updatable entry has a parent, which Update relies on. A
    // submenu counts only while it is empty, as it is then written like an item.
    if (index <= 0 || static_cast<size_t>(index) >= entries.size())
        return false;
    const Entry& entry = entries[index];
    return entry.kind == Kind::Item || (entry.kind == Kind::Submenu && entry.children.empty());
}

int32_t ServedMenu::Update(int index, const std::wstring* caption, bool setEnabled, bool enabled)
{
    // The index is not checked here: the caller must pass one for which IsUpdatable holds.
    Entry& entry = entries[index];
    const Entry before = entry;
    if (caption != nullptr)
    {
        entry.caption = EscapeForReply(*caption);
        entry.given = *caption;
    }
    if (setEnabled)
        entry.enabled = enabled;
    // After numbering, the entry must fit in an update reply of its own, with its group around it.
    // Before numbering, the full tree must fit, but only if the tree is what will be answered.
    const bool fits = numbered ? UpdateGroup(entry.parent, UpdateItem(entry)).size() +
                                         wcslen(SuccessReplyStart) + wcslen(ReplyClosingTag) <=
                                     ReplyLimit
                               : answer != Answer::Tree || TreeReply().size() <= ReplyLimit;
    if (!fits)
    {
        entry = before;
        return RVKIT_E_TOO_LARGE;
    }
    // Listed once however often it changes; the reply is built from the entry's latest state.
    if (numbered && std::find(changed.begin(), changed.end(), index) == changed.end())
        changed.push_back(index);
    return RVKIT_OK;
}

// Caption and icon were escaped when they were stored, so they are appended as they are. Recursion
// writes the children in the order they were added.
void ServedMenu::AppendElement(const Entry& entry, std::wstring& out) const
{
    const wchar_t* name = ElementName(entry.kind);
    out += L"<";
    out += name;
    out += L" value=\"";
    out += entry.caption;
    out += L"\" enabled=\"";
    // The top entry shows enabled when it has entries below it.
    out += EnabledText(entry.kind == Kind::Top ? !entry.children.empty() : entry.enabled);
    out += L"\"";
    if (!entry.icon.empty())
    {
        out += L" ";
        out += ReplyIconAttribute;
        out += L"=\"";
        out += entry.icon;
        out += L"\"";
    }
    if (entry.children.empty())
    {
        out += L"/>";
        return;
    }
    out += L">";
    for (int child : entry.children)
        AppendElement(entries[child], out);
    out += L"</";
    out += name;
    out += L">";
}

std::wstring ServedMenu::TreeReply() const
{
    std::wstring text = SuccessReplyStart;
    AppendElement(entries[0], text);
    text += ReplyClosingTag;
    return text;
}

void ServedMenu::Number(int index, int& next)
{
    // Numbers run depth first, parent before children, and separators take one too. If A, C and
    // then B under A were added, their indices are 1, 3 for B and 2 for C, but the offsets are A
    // 1, B 2, C 3.
    entries[index].offset = next++;
    for (int child : entries[index].children)
        Number(child, next);
}

std::wstring ServedMenu::FirstReply()
{
    // Numbering happens whatever the answer is, so the structure is frozen after a busy or error
    // reply as well.
    int next = 0;
    Number(0, next);
    numbered = true;
    changed.clear();
    if (answer == Answer::Busy)
        return BusyReply();
    if (answer == Answer::Error)
    {
        // The empty status reply gives the length of the fixed parts, and the error text gets what
        // is left of ReplyLimit, measured after escaping.
        const size_t fixed = StatusReply(L"").size();
        return StatusReply(EscapeForReply(errorText, ReplyLimit - fixed));
    }
    return TreeReply();
}

int ServedMenu::CommandEntry(unsigned offset) const
{
    const int index = EntryAtOffset(offset);
    // The top, separators and submenus with children have offsets but take no command.
    return index > 0 && IsUpdatable(index) ? index : -1;
}

int ServedMenu::EntryAtOffset(unsigned offset) const
{
    // Offsets mean something only if the tree was the answer; a busy or error reply showed no
    // entries.
    if (!numbered || answer != Answer::Tree)
        return -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].offset == static_cast<int>(offset))
            return static_cast<int>(i);
    return -1;
}

std::wstring ServedMenu::UpdateItem(const Entry& entry) const
{
    // Takes the entry itself so that Update can measure a change before it is accepted. The icon
    // is not part of an update.
    return L"<item menuID=\"" + Hex(entry.offset) + L"\" value=\"" + entry.caption +
           L"\" enabled=\"" + EnabledText(entry.enabled) + L"\"/>";
}

std::wstring ServedMenu::UpdateGroup(int parent, const std::wstring& items) const
{
    return L"<submenu menuID=\"" + Hex(entries[parent].offset) + L"\">" + items + L"</submenu>";
}

std::wstring ServedMenu::TakeUpdateReply(std::vector<int>& sent)
{
    sent.clear();
    if (changed.empty())
        return {};
    // Grouped by parent, in the order of the parents' offsets; the items of a
    // group in the order of their own.
    std::vector<int> order = changed;
    // Sorting by parent first keeps the entries of one parent together, so each parent gets at
    // most one group. Changed offsets 5 and 6 under 4, and 2 under 0, give a group for 0 with item
    // 2, then one for 4 with items 5 and 6.
    std::sort(order.begin(), order.end(), [this](int a, int b) {
        const Entry& x = entries[a];
        const Entry& y = entries[b];
        const int px = entries[x.parent].offset;
        const int py = entries[y.parent].offset;
        return px != py ? px < py : x.offset < y.offset;
    });
    const size_t fixed = wcslen(SuccessReplyStart) + wcslen(ReplyClosingTag);
    std::wstring body;
    int groupParent = -1;
    std::wstring group;
    for (int index : order)
    {
        const Entry& entry = entries[index];
        const std::wstring item = UpdateItem(entry);
        const bool sameGroup = entry.parent == groupParent;
        // Length the open group will take once closed, needed only when this entry starts another.
        // For the same parent the open group is measured together with the item just below.
        const size_t closed =
            sameGroup || groupParent < 0 ? 0 : UpdateGroup(groupParent, group).size();
        const size_t length = fixed + body.size() + closed +
                              UpdateGroup(entry.parent, sameGroup ? group + item : item).size();
        // Every entry fits alone (Update refuses one that does not): what
        // does not fit now goes with the next update.
        if (length > ReplyLimit)
            continue;
        if (!sameGroup && groupParent >= 0)
        {
            body += UpdateGroup(groupParent, group);
            group.clear();
        }
        groupParent = entry.parent;
        group += item;
        sent.push_back(index);
    }
    // The last group is still open when the loop ends.
    if (groupParent >= 0)
        body += UpdateGroup(groupParent, group);
    // Only what was sent leaves the list, so the entries skipped above remain for the next call.
    // The caller gets the sent indices in reply order.
    changed.erase(std::remove_if(changed.begin(), changed.end(),
                                 [&](int index) {
                                     return std::find(sent.begin(), sent.end(), index) !=
                                            sent.end();
                                 }),
                  changed.end());
    if (body.empty())
        return {};
    return SuccessReplyStart + body + ReplyClosingTag;
}
} // namespace rvkit
