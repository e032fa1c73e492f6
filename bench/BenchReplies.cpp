/*
 * Builds the XML replies the benchmarks feed to the menu code and works out each reply's facts
 * alongside its text, so that nobody has to parse the text to learn them. A menu reply is a fixed
 * head, items below the menubar and a fixed tail; an update reply names its entries by offset,
 * their place in document order with the menubar at 0. A grouped menu and its updates fit together
 * only when both are made with the same groups, perGroup and extra, as both take their offsets
 * from the same two functions.
 */
#include "BenchReplies.h"

#include "support/ReplyText.h"

#include <cwchar>

namespace
{
constexpr const wchar_t* FirstReplyHead =
    L"<LumoMessage><Status>Success</Status><menubar value=\"Corvane\" enabled=\"true\">";
constexpr const wchar_t* FirstReplyTail = L"</menubar></LumoMessage>";
constexpr unsigned DeepChainLevels = 24;
constexpr unsigned WideGroupEntries = 8;

std::wstring Entry(const std::wstring& caption, bool enabled)
{
    return MenuElement(L"item", caption, enabled ? L"true" : L"false");
}

std::wstring OwnerOpen(const std::wstring& caption)
{
    // The element stays open, so each call needs its own closing tag later. The caption goes in
    // unescaped and must hold no character that XML reserves.
    return L"<item value=\"" + caption + L"\" enabled=\"true\">";
}

std::wstring Hex(unsigned value)
{
    wchar_t text[16];
    // Bare hexadecimal digits without a prefix: offset 22 becomes 16.
    swprintf(text, 16, L"%x", value);
    return text;
}
} // namespace

BenchReply LargestMenuReply(unsigned maxUnits)
{
    // The deep part goes in whole whatever its size, so maxUnits must leave room for it between
    // head and tail; only the wide part adapts to the space left.
    BenchReply reply;
    const std::wstring head = FirstReplyHead;
    const std::wstring tail = FirstReplyTail;
    reply.elements = 1;

    // The deep part: a chain of owners, each holding the next.
    std::wstring deep;
    for (unsigned level = 1; level <= DeepChainLevels; ++level)
        deep += OwnerOpen(L"Level " + std::to_wstring(level));
    deep += Entry(L"Bottom", true);
    for (unsigned level = 1; level <= DeepChainLevels; ++level)
        deep += L"</item>";
    // The 24 levels and the bottom entry bring the count to 26 elements with the menubar, at depth
    // 26 with 25 owners.
    reply.elements += DeepChainLevels + 1;
    reply.depth = 1 + DeepChainLevels + 1;
    reply.owners = 1 + DeepChainLevels;

    // The wide part: owners of a row of entries each, then single entries,
    // for as long as the reply fits.
    std::wstring wide;
    auto fits = [&](const std::wstring& more) {
        return head.size() + deep.size() + wide.size() + more.size() + tail.size() <= maxUnits;
    };
    for (unsigned group = 1;; ++group)
    {
        // A group is completed before it is measured, so it goes in whole or not at all. Entries 3
        // and 6 of its eight are disabled.
        std::wstring candidate = OwnerOpen(L"Group " + std::to_wstring(group));
        for (unsigned entry = 1; entry <= WideGroupEntries; ++entry)
            candidate += Entry(L"Entry " + std::to_wstring(entry), entry % 3 != 0);
        candidate += L"</item>";
        if (!fits(candidate))
            break;
        wide += candidate;
        reply.elements += 1 + WideGroupEntries;
        ++reply.owners;
        if (reply.depth < 3)
            reply.depth = 3;
    }
    // Single entries are shorter than a group and use up the space the last rejected group left.
    for (unsigned entry = 1;; ++entry)
    {
        const std::wstring candidate = Entry(L"E" + std::to_wstring(entry), true);
        if (!fits(candidate))
            break;
        wide += candidate;
        ++reply.elements;
    }
    reply.text = head + wide + deep + tail;
    return reply;
}

unsigned GroupedOwnerOffset(unsigned perGroup, unsigned extra, unsigned group)
{
    // With 5 extra entries and 15 per group, owner 0 is at 6, its entries at 7 to 21, and owner 1
    // at 22.
    return extra + 1 + group * (perGroup + 1);
}

unsigned GroupedEntryOffset(unsigned perGroup, unsigned extra, unsigned group, unsigned index)
{
    return GroupedOwnerOffset(perGroup, extra, group) + 1 + index;
}

std::wstring GroupedUpdateCaption(unsigned offset, unsigned variant)
{
    return (variant % 2 == 0 ? L"Ready " : L"Working ") + std::to_wstring(offset);
}

BenchReply GroupedMenuReply(unsigned groups, unsigned perGroup, unsigned extra)
{
    BenchReply reply;
    reply.text = FirstReplyHead;
    for (unsigned i = 1; i <= extra; ++i)
        reply.text += Entry(std::to_wstring(i), true);
    for (unsigned group = 0; group < groups; ++group)
    {
        reply.text += OwnerOpen(L"G" + std::to_wstring(group));
        for (unsigned index = 0; index < perGroup; ++index)
            reply.text +=
                Entry(std::to_wstring(GroupedEntryOffset(perGroup, extra, group, index)), true);
        reply.text += L"</item>";
    }
    reply.text += FirstReplyTail;
    reply.elements = 1 + extra + groups * (1 + perGroup);
    reply.owners = 1 + (perGroup > 0 ? groups : 0);
    reply.depth = groups > 0 ? 3 : 2;
    return reply;
}

BenchReply GroupedUpdateReply(unsigned groups, unsigned perGroup, unsigned extra, unsigned count,
                              unsigned variant)
{
    BenchReply reply;
    reply.text = L"<LumoMessage><Status>Success</Status>";
    const bool enabled = variant % 2 == 0;
    for (unsigned group = 0; group < groups && reply.elements < count; ++group)
    {
        reply.text += L"<menu menuID=\"" + Hex(GroupedOwnerOffset(perGroup, extra, group)) + L"\">";
        // The share is rounded up: 50 items over 9 groups give 6 each, so eight groups supply 48
        // and the ninth the last 2. When perGroup is smaller than the share, elements ends below
        // count.
        const unsigned share = (count + groups - 1) / groups;
        for (unsigned index = 0; index < perGroup && index < share && reply.elements < count;
             ++index)
        {
            const unsigned offset = GroupedEntryOffset(perGroup, extra, group, index);
            reply.text += L"<item value=\"" + GroupedUpdateCaption(offset, variant) +
                          L"\" enabled=\"" + (enabled ? L"true" : L"false") + L"\" menuID=\"" +
                          Hex(offset) + L"\"/>";
            ++reply.elements;
        }
        reply.text += L"</menu>";
    }
    reply.text += L"</LumoMessage>";
    return reply;
}
