// Thousands of damaged, oversized and random replies thrown straight at the
// menu builder and at the update code, on real menus and the real XML DOM.
// Whatever a reply holds, a call either uses it or raises the XML error;
// nothing else escapes, the host's own entries stay as they were, no
// identifier outside the host's range goes in, and no menu is left behind.

#include "HostRanges.h"
#include "protocol/Protocol.h"
#include "support/MenuReader.h"
#include "support/ErrorBoxCloser.h"
#include "ReplyFuzzer.h"
#include "support/ResourceMeter.h"
#include "SectionReplies.h"

#include "handler/MenuBuilder.h"
#include "handler/MenuUpdate.h"
#include "platform/XmlError.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace
{
constexpr unsigned Seed = 0x52564446;
constexpr int FirstReplyCases = 2500;
constexpr int UpdatedMenus = 60;
constexpr int UpdatesPerMenu = 40;
// Each message box costs the display a second or two; a handful is enough.
constexpr double MessageBoxShare = 0.002;
// Counting live menus walks the whole USER handle table; a leak shows just
// as well counted every few cases.
constexpr int MenuCountEvery = 10;
constexpr size_t ReplyUnits = ReceiveUnits - 1;

constexpr size_t DamageKinds = static_cast<size_t>(ReplyDamage::Count);
using DamageTally = std::array<unsigned, DamageKinds>;

std::vector<ShapeEntry> HostOwnEntries(HMENU menu, int from)
{
    std::vector<ShapeEntry> shape = MenuShape(menu);
    std::vector<ShapeEntry> own;
    for (size_t i = 0, top = 0; i < shape.size(); ++i)
    {
        if (shape[i].depth == 0 && static_cast<int>(top++) >= from)
            own.push_back(shape[i]);
    }
    return own;
}

// The number of identifiers the host granted, without wrapping.
unsigned long long RangeSize(const HostRange& range)
{
    return static_cast<unsigned long long>(range.last) - range.first + 1;
}

void PrintTally(const char* what, const DamageTally& cases, const DamageTally& rejected)
{
    std::printf("%s:\n", what);
    for (size_t kind = 0; kind < DamageKinds; ++kind)
        std::printf("  %-28s %5u cases, %5u raised the XML error\n",
                    DamageName(static_cast<ReplyDamage>(kind)), cases[kind], rejected[kind]);
}
} // namespace

TEST(ReplyFuzz, FirstRepliesLeaveTheHostMenuConsistent)
{
    const ComApartment apartment;
    ErrorBoxCloser closer;
    ReplyFuzzer fuzzer(Seed);
    fuzzer.SetMessageBoxShare(MessageBoxShare);
    DamageTally cases{}, rejected{};
    const size_t menusBefore = CountLiveMenus();

    for (int i = 0; i < FirstReplyCases; ++i)
    {
        const FuzzReply reply = fuzzer.FirstReply(ReplyUnits);
        // Mostly what the channel delivers; sometimes the whole text, which
        // may be longer than any section.
        const std::wstring text = fuzzer.Chance(0.8) ? ReadablePart(reply.text) : reply.text;
        const HostRange range = PickRange(fuzzer);
        UniqueMenu host = HostMenuBelow(range.first);
        const std::vector<ShapeEntry> hostOwn = HostOwnEntries(host.Get(), 0);
        const std::string label =
            "case " + std::to_string(i) + " (" + DamageName(reply.damage) + ")";

        UINT used = 0;
        bool raised = false;
        try
        {
            used = BuildMenuFromReplyText(text.c_str(), host.Get(), range.first, range.last);
        }
        catch (const XmlError&)
        {
            raised = true;
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << label << ": " << error.what();
            continue;
        }
        catch (...)
        {
            ADD_FAILURE() << label << ": an exception that is not the XML error";
            continue;
        }
        const size_t kind = static_cast<size_t>(reply.damage);
        ++cases[kind];
        if (raised)
            ++rejected[kind];

        const int added = GetMenuItemCount(host.Get()) - static_cast<int>(hostOwn.size());
        ASSERT_GE(added, 0) << label;
        EXPECT_EQ(HostOwnEntries(host.Get(), added), hostOwn) << label;
        if (!raised)
        {
            ASSERT_TRUE(added == 0 || added == 3) << label << ": " << added << " entries added";
            if (added == 0)
            {
                EXPECT_EQ(used, 0u) << label;
                continue;
            }
            EXPECT_GE(used, 1u) << label;
            // Of what the call reports, the host takes no more than it granted.
            const unsigned long long reported =
                std::min<unsigned long long>(used, RangeSize(range));
            const std::vector<ShapeEntry> top = MenuShape(host.Get());
            EXPECT_EQ(top[0].type & MFT_SEPARATOR, static_cast<UINT>(MFT_SEPARATOR)) << label;
            EXPECT_EQ(SubtreeShape(host.Get(), 1)[0].id, range.first) << label;
            EXPECT_EQ(IdentifiersOutside(SubtreeShape(host.Get(), 1), range.first, reported), L"")
                << label;
        }
        else
        {
            // What went in before the error (the caller takes it out again)
            // is the leading separator or entries numbered within the range.
            for (int position = 0; position < added; ++position)
            {
                const std::vector<ShapeEntry> entry = SubtreeShape(host.Get(), position);
                if (entry.size() == 1 && entry[0].id == 0 && (entry[0].type & MFT_SEPARATOR))
                    continue;
                EXPECT_EQ(IdentifiersOutside(entry, range.first, RangeSize(range)), L"") << label;
            }
        }
        host.Reset();
        if (i % MenuCountEvery == 0 || i + 1 == FirstReplyCases)
        {
            ASSERT_EQ(CountLiveMenus(), menusBefore)
                << "menus left behind by case " << i << " or the ones before it";
        }
    }
    EXPECT_EQ(CountLiveMenus(), menusBefore) << "menus left behind";
    PrintTally("first replies", cases, rejected);
    std::printf("  message boxes closed: %u\n", closer.Closed());
    for (size_t kind = 0; kind < DamageKinds; ++kind)
        EXPECT_GT(cases[kind], 0u) << DamageName(static_cast<ReplyDamage>(kind));
}

// Identifiers are handed out upwards from the host's first one; at the top of
// the identifier space they would wrap to small numbers, which the host never
// granted and which its own entries use. An entry whose identifier would
// wrap is beyond any host's range and stays out, with everything below it.
TEST(ReplyFuzz, IdentifiersNeverWrapPastTheTopOfTheRange)
{
    // menubar f, A f+1 (owning A1 f+2 and A2 f+3), B f+4.
    const wchar_t* const reply =
        L"<LumoMessage><Status>Success</Status><menubar value=\"M\" enabled=\"true\">"
        L"<item value=\"A\" enabled=\"true\"><item value=\"A1\" enabled=\"true\"/>"
        L"<item value=\"A2\" enabled=\"true\"/></item><item value=\"B\" enabled=\"true\"/>"
        L"</menubar></LumoMessage>";
    struct Case
    {
        UINT first;
        UINT last;
        std::vector<UINT> ids; // of the companion's entries, in pre-order
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 0xFFFFFFFFu, {0xFFFFFFFFu}},
        {0xFFFFFFFEu, 0xFFFFFFFFu, {0xFFFFFFFEu, 0xFFFFFFFFu}},
        {0xFFFFFFFCu, 0xFFFFFFFFu, {0xFFFFFFFCu, 0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu}},
        {0xFFFFFFFBu,
         0xFFFFFFFFu,
         {0xFFFFFFFBu, 0xFFFFFFFCu, 0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu}},
        {100, 0xFFFFFFFFu, {100, 101, 102, 103, 104}},
    };
    const ComApartment apartment;
    const size_t menusBefore = CountLiveMenus();
    for (const Case& c : cases)
    {
        UniqueMenu host(CreatePopupMenu());
        EXPECT_EQ(BuildMenuFromReplyText(reply, host.Get(), c.first, c.last), 5u)
            << "first " << c.first;
        std::vector<UINT> ids;
        for (const ShapeEntry& entry : SubtreeShape(host.Get(), 1))
            ids.push_back(entry.id);
        EXPECT_EQ(ids, c.ids) << "first " << c.first;
    }
    EXPECT_EQ(CountLiveMenus(), menusBefore);
}

TEST(ReplyFuzz, UpdateRepliesChangeNothingButStatesAndCaptions)
{
    const ComApartment apartment;
    ReplyFuzzer fuzzer(Seed + 1);
    DamageTally cases{}, rejected{};
    const size_t menusBefore = CountLiveMenus();

    for (int m = 0; m < UpdatedMenus; ++m)
    {
        const UINT first = m % 7 == 0 ? 0xFFFFFFF0u : 100 + fuzzer.Below(500);
        UniqueMenu host = HostMenuBelow(first);
        UINT used = 0;
        for (int attempt = 0; attempt < 50 && used < 2; ++attempt)
        {
            while (GetMenuItemCount(host.Get()) > 2)
                DeleteMenu(host.Get(), 0, MF_BYPOSITION);
            try
            {
                used = BuildMenuFromReplyText(fuzzer.MenuReply(ReplyUnits).c_str(), host.Get(),
                                              first, 0xFFFFFFFFu);
            }
            catch (const XmlError&)
            {
                used = 0;
            }
        }
        ASSERT_GE(used, 2u) << "no menu to update for menu " << m;
        // State bits other than the grayed ones are the host's; updates keep
        // them. Mark a few entries of the companion's tree.
        HMENU top = GetSubMenu(host.Get(), 1);
        for (int position = 0; top != nullptr && position < GetMenuItemCount(top); position += 3)
        {
            MENUITEMINFOW info{};
            info.cbSize = sizeof(info);
            info.fMask = MIIM_STATE;
            GetMenuItemInfoW(top, static_cast<UINT>(position), TRUE, &info);
            info.fState |= (position % 2 == 0) ? MFS_CHECKED : MFS_DEFAULT;
            SetMenuItemInfoW(top, static_cast<UINT>(position), TRUE, &info);
        }
        const std::vector<ShapeEntry> before = WithoutGrayedBits(MenuShape(host.Get()));
        const size_t menusBuilt = CountLiveMenus();

        for (int u = 0; u < UpdatesPerMenu; ++u)
        {
            const FuzzReply reply = fuzzer.UpdateReply(used, ReplyUnits);
            const std::wstring text = fuzzer.Chance(0.8) ? ReadablePart(reply.text) : reply.text;
            const std::string label = "menu " + std::to_string(m) + " update " + std::to_string(u) +
                                      " (" + DamageName(reply.damage) + ")";
            const size_t kind = static_cast<size_t>(reply.damage);
            ++cases[kind];
            try
            {
                ApplyUpdateReplyText(text.c_str(), host.Get(), first);
            }
            catch (const XmlError&)
            {
                ++rejected[kind];
            }
            catch (const std::exception& error)
            {
                ADD_FAILURE() << label << ": " << error.what();
            }
            catch (...)
            {
                ADD_FAILURE() << label << ": an exception that is not the XML error";
            }
            ASSERT_EQ(WithoutGrayedBits(MenuShape(host.Get())), before) << label;
            if (u % MenuCountEvery == 0)
            {
                ASSERT_EQ(CountLiveMenus(), menusBuilt) << label;
            }
        }
        host.Reset();
    }
    EXPECT_EQ(CountLiveMenus(), menusBefore);
    PrintTally("update replies", cases, rejected);
}
