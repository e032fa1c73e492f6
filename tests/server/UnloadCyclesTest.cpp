// The DLL loaded and unloaded by COM over and over in one host process, as
// Explorer and every file dialog do all day: a cycle may leave no kernel
// handle of any kind behind, whether the DLL opened it or the run-time linked
// into it did on the host's thread, and no byte of heap memory. A damaged reply makes the handler
// throw and catch on the host's thread, which is where the run-time's per-thread records would come
// from.

#include "support/HandleCensus.h"
#include "support/InstalledServer.h"
#include "support/PeerSections.h"
#include "support/ResourceMeter.h"
#include "support/UnloadCycles.h"

#include <gtest/gtest.h>

namespace
{
// The first cycles open what the platform keeps once opened (COM's and the
// shell's own caches); only what follows is measured.
constexpr unsigned WarmUpCycles = 5;
constexpr unsigned MeasuredCycles = 30;
// A handle left per cycle shows as MeasuredCycles more of its type; the
// platform may open one or two more of its own now and then.
constexpr size_t PlatformSlack = 2;

struct ReplyCase
{
    CycleReply reply;
    const char* name;
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c)
{
    return out << c.name;
}

class UnloadCyclesTest : public testing::TestWithParam<ReplyCase>
{
};

TEST_P(UnloadCyclesTest, LoadingAndUnloadingThroughComLeavesNoHandleOfAnyKind)
{
    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    PeerSections peer;
    InstalledServer server(L"unload-cycles");
    ASSERT_EQ(server.Failure(), L"");
    UnloadCycles cycles(server, peer, GetParam().reply);
    ASSERT_TRUE(cycles.Ready()) << "the DLL did not leave the process before the cycles";

    cycles.Run(WarmUpCycles);
    const HandleCensus before = TakeHandleCensus();
    const size_t heapBefore = RuntimeHeapBytesInUse();
    cycles.Run(MeasuredCycles);
    const size_t heapAfter = RuntimeHeapBytesInUse();
    const HandleCensus after = TakeHandleCensus();

    const UnloadCycleTally& tally = cycles.Tally();
    EXPECT_TRUE(cycles.AllRan()) << tally.cycles << " cycles: " << tally.built << " built, "
                                 << tally.updated << " updated, " << tally.invoked << " invoked, "
                                 << tally.unloaded << " unloaded, " << tally.failures << " failed";
    const HandleCensus growth = HandleGrowth(before, after);
    for (const auto& [type, count] : growth)
        EXPECT_LE(count, PlatformSlack)
            << "handles grew over " << MeasuredCycles << " cycles: " << DescribeHandles(growth);
    // Everything the DLL's own code allocates comes from the C run-time's
    // heap, where the platform's DLLs allocate nothing of their own: not a
    // byte of it may be left after the cycles.
    EXPECT_EQ(static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore), 0)
        << "bytes left in the C run-time's heap over " << MeasuredCycles << " cycles";
    RecordProperty("handles_before", DescribeHandles(before));
    RecordProperty("handle_growth", DescribeHandles(growth));
}

INSTANTIATE_TEST_SUITE_P(Replies, UnloadCyclesTest,
                         testing::Values(ReplyCase{CycleReply::Menu, "menu_update_and_command"},
                                         ReplyCase{CycleReply::Damaged, "damaged_reply"}),
                         [](const testing::TestParamInfo<ReplyCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });
} // namespace
