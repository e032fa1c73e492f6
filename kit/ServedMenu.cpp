#include "kit/ServedMenu.h"

#include "kit/KitText.h"

#include <algorithm>
#include <cwchar>
#include <map>

namespace
{
// Every entry's element: <name value="caption" enabled="true"/> without
// entries below it, <name value="caption" enabled="true">...</name> with.
const wchar_t* ElementName(ServedMenu::Kind kind)
{
    switch (kind)
    {
    case ServedMenu::Kind::Top:
        return L"menubar";
    case ServedMenu::Kind::Separator:
        return L"separator";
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
    wchar_t text[16];
    swprintf(text, 16, L"%x", static_cast<unsigned>(value));
    return text;
}

// The most entries a handle can name: the low half holds index + 1, and
// 0xFFFF is kept out so that no handle is RVKIT_TOP.
constexpr size_t MostEntries = 0xFFFE;
} // namespace

ServedMenu::ServedMenu(uint16_t menuSerial, std::wstring menuPath)
    : serial(menuSerial), path(std::move(menuPath))
{
    entries.push_back(Entry{Kind::Top, -1, L"", false, -1, {}, L""});
}

uint32_t ServedMenu::HandleOf(size_t index) const
{
    return (static_cast<uint32_t>(serial) << 16) | static_cast<uint32_t>(index + 1);
}

int ServedMenu::IndexOf(uint32_t handle) const
{
    if ((handle >> 16) != serial)
        return -1;
    const uint32_t low = handle & 0xFFFFu;
    if (low == 0 || low > entries.size())
        return -1;
    return static_cast<int>(low - 1);
}

int ServedMenu::Add(int parentIndex, Kind kind, const std::wstring& caption, bool enabled)
{
    if (parentIndex < 0 || static_cast<size_t>(parentIndex) >= entries.size() ||
        (entries[parentIndex].kind != Kind::Top && entries[parentIndex].kind != Kind::Submenu))
        return -1;
    if (tooLarge || entries.size() >= MostEntries)
    {
        tooLarge = true;
        return -1;
    }
    const int index = static_cast<int>(entries.size());
    entries.push_back(Entry{kind, parentIndex, EscapeForReply(caption), enabled, -1, {}, caption});
    entries[parentIndex].children.push_back(index);
    if (ReplyLength() > ReplyLimit)
    {
        entries[parentIndex].children.pop_back();
        entries.pop_back();
        tooLarge = true;
        return -1;
    }
    return index;
}

void ServedMenu::SetTitle(const std::wstring& caption)
{
    entries[0].caption = EscapeForReply(caption);
    entries[0].given = caption;
}

void ServedMenu::AnswerBusy()
{
    answer = Answer::Busy;
}

void ServedMenu::AnswerError(const std::wstring& text)
{
    answer = Answer::Error;
    errorText = EscapeForReply(text);
}

bool ServedMenu::IsUpdatable(int index) const
{
    if (index <= 0 || static_cast<size_t>(index) >= entries.size())
        return false;
    const Entry& entry = entries[index];
    return entry.kind == Kind::Item || (entry.kind == Kind::Submenu && entry.children.empty());
}

void ServedMenu::Update(int index, const std::wstring* caption, int enabled)
{
    Entry& entry = entries[index];
    if (caption != nullptr)
    {
        entry.caption = EscapeForReply(*caption);
        entry.given = *caption;
    }
    if (enabled >= 0)
        entry.enabled = enabled != 0;
    if (numbered && std::find(changed.begin(), changed.end(), index) == changed.end())
        changed.push_back(index);
}

size_t ServedMenu::ElementLength(const Entry& entry) const
{
    const size_t name = wcslen(ElementName(entry.kind));
    // <name value="" enabled="..."
    size_t length =
        1 + name + 9 + entry.caption.size() + 11 + wcslen(EnabledText(entry.enabled)) + 1;
    if (entry.children.empty())
        return length + 2;      // />
    length += 1 + 2 + name + 1; // > ... </name>
    for (int child : entry.children)
        length += ElementLength(entries[child]);
    return length;
}

size_t ServedMenu::ReplyLength() const
{
    return wcslen(SuccessReplyStart) + ElementLength(entries[0]) + wcslen(ReplyEnd);
}

void ServedMenu::AppendElement(const Entry& entry, std::wstring& out) const
{
    const wchar_t* name = ElementName(entry.kind);
    out += L"<";
    out += name;
    out += L" value=\"";
    out += entry.caption;
    out += L"\" enabled=\"";
    out += EnabledText(entry.enabled);
    out += L"\"";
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

void ServedMenu::Number(int index, int& next)
{
    entries[index].offset = next++;
    for (int child : entries[index].children)
        Number(child, next);
}

std::wstring ServedMenu::FirstReply()
{
    int next = 0;
    Number(0, next);
    numbered = true;
    changed.clear();
    if (answer == Answer::Busy)
        return BusyReply();
    if (answer == Answer::Error)
    {
        std::wstring reply = StatusReply(errorText);
        if (reply.size() > ReplyLimit)
        {
            std::wstring cut = errorText.substr(0, errorText.size() - (reply.size() - ReplyLimit));
            // An entity cut in two would not parse: drop its head too.
            const size_t amp = cut.rfind(L'&');
            if (amp != std::wstring::npos && cut.find(L';', amp) == std::wstring::npos)
                cut.resize(amp);
            reply = StatusReply(cut);
        }
        return reply;
    }
    if (tooLarge)
    {
        answer = Answer::Error;
        return StatusReply(L"The menu for this file is too large to show: its reply would be "
                           L"longer than the 4095 characters the handler reads.");
    }
    // The top entry shows enabled when it has entries below it.
    entries[0].enabled = !entries[0].children.empty();
    std::wstring reply = SuccessReplyStart;
    AppendElement(entries[0], reply);
    reply += ReplyEnd;
    return reply;
}

int ServedMenu::CommandEntry(unsigned offset) const
{
    const int index = EntryAtOffset(offset);
    return index > 0 && IsUpdatable(index) ? index : -1;
}

int ServedMenu::EntryAtOffset(unsigned offset) const
{
    if (!numbered || answer != Answer::Tree)
        return -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].offset == static_cast<int>(offset))
            return static_cast<int>(i);
    return -1;
}

std::wstring ServedMenu::TakeUpdateReply(std::vector<int>* taken)
{
    if (changed.empty())
        return {};
    // Grouped by parent, in the order of the parents' offsets; the items of a
    // group in the order of their own.
    std::vector<int> order = changed;
    std::sort(order.begin(), order.end(), [this](int a, int b) {
        const Entry& x = entries[a];
        const Entry& y = entries[b];
        const int px = entries[x.parent].offset;
        const int py = entries[y.parent].offset;
        return px != py ? px < py : x.offset < y.offset;
    });
    const size_t fixed = wcslen(SuccessReplyStart) + wcslen(ReplyEnd);
    std::wstring body;
    std::vector<int> sent;
    std::vector<int> dropped;
    int groupParent = -1;
    std::wstring group;
    auto groupText = [&](int parent, const std::wstring& items) {
        return L"<submenu menuID=\"" + Hex(entries[parent].offset) + L"\">" + items + L"</submenu>";
    };
    for (int index : order)
    {
        const Entry& entry = entries[index];
        const std::wstring item = L"<item menuID=\"" + Hex(entry.offset) + L"\" value=\"" +
                                  entry.caption + L"\" enabled=\"" + EnabledText(entry.enabled) +
                                  L"\"/>";
        const std::wstring candidateGroup = entry.parent == groupParent ? group + item : item;
        const size_t closed = (entry.parent == groupParent || groupParent < 0)
                                  ? 0
                                  : groupText(groupParent, group).size();
        const size_t length =
            fixed + body.size() + closed + groupText(entry.parent, candidateGroup).size();
        if (length > ReplyLimit)
        {
            if (sent.empty() && group.empty())
                dropped.push_back(index); // can never be sent
            continue;
        }
        if (entry.parent != groupParent && groupParent >= 0)
            body += groupText(groupParent, group);
        groupParent = entry.parent;
        group = candidateGroup;
        sent.push_back(index);
    }
    if (groupParent >= 0)
        body += groupText(groupParent, group);
    changed.erase(
        std::remove_if(changed.begin(), changed.end(),
                       [&](int index) {
                           return std::find(sent.begin(), sent.end(), index) != sent.end() ||
                                  std::find(dropped.begin(), dropped.end(), index) != dropped.end();
                       }),
        changed.end());
    if (body.empty())
        return {};
    if (taken != nullptr)
        *taken = sent;
    return SuccessReplyStart + body + ReplyEnd;
}
