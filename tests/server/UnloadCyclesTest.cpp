// The DLL loaded and unloaded by COM over and over in one host process, as
// Explorer and every file dialog do all day: a cycle may leave no kernel
// handle of any kind behind, whether the DLL opened it or the run-time linked
// into it did on the host's thread.

#include "support/HandleCensus.h"
#include "support/InstalledServer.h"
#include "support/PeerSections.h"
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

TEST(UnloadCyclesTest, LoadingAndUnloadingThroughComLeavesNoHandleOfAnyKind)
{
    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    PeerSections peer;
    InstalledServer server(L"unload-cycles");
    ASSERT_EQ(server.Failure(), L"");
    UnloadCycles cycles(server, peer);
    ASSERT_TRUE(cycles.Ready()) << "the DLL did not leave the process before the cycles";

    cycles.Run(WarmUpCycles);
    const HandleCensus before = TakeHandleCensus();
    cycles.Run(MeasuredCycles);
    const HandleCensus after = TakeHandleCensus();

    const UnloadCycleTally& tally = cycles.Tally();
    EXPECT_TRUE(tally.AllRan(WarmUpCycles + MeasuredCycles))
        << tally.built << " built, " << tally.updated << " updated, " << tally.invoked
        << " invoked, " << tally.unloaded << " unloaded, " << tally.failures << " failed";
    const HandleCensus growth = HandleGrowth(before, after);
    for (const auto& [type, count] : growth)
        EXPECT_LE(count, PlatformSlack) << "handles of one type grew over " << MeasuredCycles
                                        << " cycles: " << DescribeHandles(growth);
    RecordProperty("handles_before", DescribeHandles(before));
    RecordProperty("handle_growth", DescribeHandles(growth));
}
} // namespace
