// Damaged replies thrown at the whole right-click through the installed DLL,
// and at its update thread while it runs. First replies are placed as the
// late answer to the request each right-click sends, so it takes them at once. Whatever the reply,
// QueryContextMenu succeeds, reports no more identifiers than the host
// granted, leaves the host menu either as it was or with its three entries
// numbered within what it reported, and acknowledges the reply; the update
// thread acknowledges every reply and changes no more than states and
// captions; and at the end the DLL agrees to unload and leaves the process.

#include "link/MenuExchange.h"
#include "support/InstalledServer.h"
#include "HostRanges.h"
#include "support/MenuReader.h"
#include "support/ErrorBoxCloser.h"
#include "ReplyFuzzer.h"
#include "SectionReplies.h"

#include "support/PeerSections.h"

#include <gtest/gtest.h>

#include <memory>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{
constexpr unsigned Seed = 0x52434c4b;
constexpr int RightClicks = 300;
constexpr double UpdatedShare = 0.3;
constexpr unsigned MaxUpdatesPerMenu = 4;
constexpr unsigned TakeTimeoutMs = 3000;
constexpr size_t ReplyUnits = 4095;

unsigned long long RangeSize(const HostRange& range)
{
    return static_cast<unsigned long long>(range.last) - range.first + 1;
}

HRESULT Invoke(IContextMenu* handler, unsigned offset)
{
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    info.lpVerb = MAKEINTRESOURCEA(offset);
    return handler->InvokeCommand(&info);
}

class RightClickFuzz : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        apartment = std::make_unique<ComApartment>();
        peer = std::make_unique<PeerSections>();
        server = std::make_unique<InstalledServer>(L"robustness-right-click");
    }
    static void TearDownTestSuite()
    {
        server.reset();
        peer.reset();
        apartment.reset();
    }
    void SetUp() override { ASSERT_EQ(server->Failure(), L""); }

    static std::unique_ptr<ComApartment> apartment;
    static std::unique_ptr<PeerSections> peer;
    static std::unique_ptr<InstalledServer> server;
};

std::unique_ptr<ComApartment> RightClickFuzz::apartment;
std::unique_ptr<PeerSections> RightClickFuzz::peer;
std::unique_ptr<InstalledServer> RightClickFuzz::server;
} // namespace

TEST_F(RightClickFuzz, EveryReplyIsAcknowledgedAndLeavesOnlyReportedIdentifiers)
{
    ErrorBoxCloser closer;
    ReplyFuzzer fuzzer(Seed);
    unsigned built = 0, updates = 0, rejectedUpdates = 0;

    for (int i = 0; i < RightClicks; ++i)
    {
        const FuzzReply reply = fuzzer.FirstReply(ReplyUnits);
        const HostRange range = PickRange(fuzzer);
        const std::string label =
            "right-click " + std::to_string(i) + " (" + DamageName(reply.damage) + ")";

        ComPtr<IContextMenu> handler = server->NewHandler();
        ASSERT_TRUE(handler) << label;
        UniqueMenu host = HostMenuBelow(range.first);
        const std::vector<ShapeEntry> hostOwn = MenuShape(host.Get());

        PlaceLateAnswer(*peer, server->SamplePath(), reply.text);
        const HRESULT result =
            handler->QueryContextMenu(host.Get(), 0, range.first, range.last, CMF_EXPLORE);
        ASSERT_TRUE(SUCCEEDED(result)) << label << ": 0x" << std::hex << result;
        const unsigned reported = HRESULT_CODE(result);
        EXPECT_LE(reported, RangeSize(range)) << label;
        EXPECT_TRUE(peer->IsAcknowledged()) << label;

        const int added = GetMenuItemCount(host.Get()) - static_cast<int>(hostOwn.size());
        if (reported == 0)
        {
            ASSERT_EQ(MenuShape(host.Get()), hostOwn) << label << ": entries left behind";
        }
        else
        {
            ++built;
            ASSERT_EQ(added, 3) << label;
            EXPECT_EQ(IdentifiersOutside(SubtreeShape(host.Get(), 1), range.first, reported), L"")
                << label;
        }

        // The update thread runs for a menu built from a reply: it gets
        // replies of its own, each of which it must take and acknowledge.
        if (reported != 0 && fuzzer.Chance(UpdatedShare))
        {
            const std::vector<ShapeEntry> shown = WithoutGrayedBits(MenuShape(host.Get()));
            const unsigned count = 1 + fuzzer.Below(MaxUpdatesPerMenu);
            for (unsigned u = 0; u < count; ++u)
            {
                const FuzzReply update = fuzzer.UpdateReply(reported, ReplyUnits);
                PlaceTakenReply(*peer, update.text);
                ASSERT_TRUE(WaitUntilTaken(*peer, TakeTimeoutMs))
                    << label << ", update " << u << " (" << DamageName(update.damage)
                    << "): the update thread did not take it";
                ++updates;
                if (update.damage != ReplyDamage::None)
                    ++rejectedUpdates;
                EXPECT_EQ(WithoutGrayedBits(MenuShape(host.Get())), shown)
                    << label << ", update " << u << " (" << DamageName(update.damage) << ")";
            }
        }

        if (fuzzer.Chance(0.2))
        {
            // The menu's own entries are sent; an offset beyond them names none.
            const unsigned offset = fuzzer.Below(reported + 2);
            EXPECT_EQ(Invoke(handler.Get(), offset), offset < reported ? S_OK : E_INVALIDARG)
                << label;
        }
        handler.Reset();
        // The module's unload query closes the link now and then; the next
        // right-click opens it again.
        if (i % 40 == 39)
        {
            EXPECT_EQ(server->CanUnloadNow(), S_OK) << label;
        }
    }
    std::printf("%d right-clicks, %u built a menu, %u update replies (%u damaged), %u message "
                "boxes closed\n",
                RightClicks, built, updates, rejectedUpdates, closer.Closed());
    EXPECT_GT(built, 0u);
    EXPECT_GT(updates, 0u);
}

// A host may grant the whole identifier space; the count of identifiers it
// granted does not fit 32 bits, and must not wrap to 0 while entries went in.
TEST_F(RightClickFuzz, TheWholeIdentifierSpaceIsCountedWithoutWrapping)
{
    const wchar_t* const sixElements =
        L"<LumoMessage><Status>Success</Status><menubar value=\"M\" enabled=\"true\">"
        L"<item value=\"A\" enabled=\"true\"><item value=\"A1\" enabled=\"true\"/>"
        L"<item value=\"A2\" enabled=\"true\"/></item><separator value=\"\" enabled=\"true\"/>"
        L"<item value=\"B\" enabled=\"true\"/></menubar></LumoMessage>";
    struct Case
    {
        UINT first;
        UINT last;
        unsigned reported;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFFu, 6},
        {1, 0xFFFFFFFFu, 6},
        {0xFFFFFFFCu, 0xFFFFFFFFu, 4},
        {0, 2, 3},
    };
    for (const Case& c : cases)
    {
        ComPtr<IContextMenu> handler = server->NewHandler();
        ASSERT_TRUE(handler);
        UniqueMenu host = HostMenuBelow(c.first);
        PlaceLateAnswer(*peer, server->SamplePath(), sixElements);
        const HRESULT result =
            handler->QueryContextMenu(host.Get(), 0, c.first, c.last, CMF_EXPLORE);
        EXPECT_EQ(result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, c.reported)) << "first " << c.first;
        EXPECT_EQ(GetMenuItemCount(host.Get()), 5) << "first " << c.first;
        EXPECT_EQ(IdentifiersOutside(SubtreeShape(host.Get(), 1), c.first, c.reported), L"")
            << "first " << c.first;
    }
}

TEST_F(RightClickFuzz, TheDllLeavesTheProcessWhenAskedAtTheEnd)
{
    EXPECT_TRUE(server->Unload(5000));
}
