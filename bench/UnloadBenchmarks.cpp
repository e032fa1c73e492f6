#include "UnloadBenchmarks.h"

#include "Timing.h"
#include "support/HandleCensus.h"
#include "support/ResourceMeter.h"
#include "support/UnloadCycles.h"

#include <string>

namespace
{
// The goal for memory: under 4 KB over the second half of the cycles.
constexpr long long MemoryGoalBytes = 4 * 1024;

long long Difference(size_t later, size_t earlier)
{
    return static_cast<long long>(later) - static_cast<long long>(earlier);
}

struct UnloadSample
{
    ResourceSample resources;
    HandleCensus handles;
    // The heap bytes the census holds for as long as the sample is kept:
    // every later sample counts them, and they are no cycle's.
    long long censusBytes = 0;
};

UnloadSample TakeSample()
{
    UnloadSample sample;
    sample.resources = SampleResources();
    sample.handles = TakeHandleCensus();
    sample.censusBytes = Difference(RuntimeHeapBytesInUse(), sample.resources.runtimeHeapBytes);
    return sample;
}
} // namespace

std::vector<BenchRow> MeasureUnloadCycles(InstalledServer& server, PeerSections& peer,
                                          unsigned warmUpCycles, unsigned cycles)
{
    const std::string name = Format("Unload cycles, %u", cycles);
    UnloadCycles runner(server, peer);
    if (!runner.Ready())
    {
        BenchRow row;
        row.benchmark = name;
        row.goal = "the DLL unloads";
        row.measured = "the DLL did not leave the process before the cycles";
        return {row};
    }

    runner.Run(warmUpCycles);
    const UnloadSample before = TakeSample();
    const double start = NowMs();
    runner.Run(cycles / 2);
    const UnloadSample middle = TakeSample();
    runner.Run(cycles - cycles / 2);
    const double cycleMs = (NowMs() - start) / (cycles != 0 ? cycles : 1);
    const UnloadSample after = TakeSample();

    const UnloadCycleTally& tally = runner.Tally();
    const bool allRan = runner.AllRan();
    const std::string tallyText =
        Format("%u built, %u updates applied, %u invoked, %u unloaded, %u failed", tally.built,
               tally.updated, tally.invoked, tally.unloaded, tally.failures);
    const std::string when =
        Format("after %u warm-up cycles, after %u more, at the end", warmUpCycles, cycles / 2);

    std::vector<BenchRow> rows;
    {
        const HandleCensus firstHalf = HandleGrowth(before.handles, middle.handles);
        const HandleCensus secondHalf = HandleGrowth(middle.handles, after.handles);
        const HandleCensus overall = HandleGrowth(before.handles, after.handles);
        BenchRow row;
        row.benchmark = name + ": handles";
        row.goal = "none left per cycle";
        row.measured = Format("%zu -> %zu -> %zu; grown: %s", TotalHandles(before.handles),
                              TotalHandles(middle.handles), TotalHandles(after.handles),
                              DescribeHandles(overall).c_str());
        row.met = allRan && overall.empty();
        row.note = when + "; held at the end: " + DescribeHandles(after.handles) +
                   "; grown in the first half: " + DescribeHandles(firstHalf) +
                   ", in the second: " + DescribeHandles(secondHalf) +
                   Format("; %.1f ms a cycle; threads %zu -> %zu; ", cycleMs,
                          before.resources.threads, after.resources.threads) +
                   tallyText;
        rows.push_back(row);
    }
    {
        const ResourceSources sources = ResourceSourcesInUse();
        const long long secondHalf =
            Difference(after.resources.privateBytes, middle.resources.privateBytes);
        BenchRow row;
        row.benchmark = name + ": committed private memory";
        row.goal = "< 4 KB over the second half";
        row.measured =
            Format("%zu -> %zu -> %zu KB (%+lld KB over the second half)",
                   before.resources.privateBytes / 1024, middle.resources.privateBytes / 1024,
                   after.resources.privateBytes / 1024, secondHalf / 1024);
        row.met = allRan && secondHalf < MemoryGoalBytes;
        row.note = when + "; " + sources.privateBytes + " (VirtualQuery)";
        rows.push_back(row);
    }
    {
        const long long firstHalf =
            Difference(middle.resources.heapBytes, before.resources.heapBytes) - before.censusBytes;
        const long long secondHalf =
            Difference(after.resources.heapBytes, middle.resources.heapBytes) - middle.censusBytes;
        const unsigned half = cycles - cycles / 2;
        BenchRow row;
        row.benchmark = name + ": heap bytes in use";
        row.goal = "< 4 KB over the second half";
        row.measured = Format("%zu -> %zu -> %zu bytes (%+lld, then %+lld; %+.0f a cycle)",
                              before.resources.heapBytes, middle.resources.heapBytes,
                              after.resources.heapBytes, firstHalf, secondHalf,
                              static_cast<double>(secondHalf) / (half != 0 ? half : 1));
        row.met = allRan && secondHalf < MemoryGoalBytes;
        row.note = when + "; busy blocks of every heap (HeapWalk), less what the handle counts "
                          "of the earlier samples hold";
        rows.push_back(row);
    }
    {
        // What the DLL's own code allocates goes to the C run-time's heap,
        // where the platform's DLLs allocate nothing: every byte left there
        // is the DLL's (or this program's), none of it the platform's.
        const long long overall =
            Difference(after.resources.runtimeHeapBytes, before.resources.runtimeHeapBytes) -
            before.censusBytes - middle.censusBytes;
        BenchRow row;
        row.benchmark = name + ": the C run-time's heap bytes in use";
        row.goal = "0 over the cycles";
        row.measured = Format("%zu -> %zu -> %zu bytes (%+lld over the %u cycles)",
                              before.resources.runtimeHeapBytes, middle.resources.runtimeHeapBytes,
                              after.resources.runtimeHeapBytes, overall, cycles);
        row.met = allRan && overall == 0;
        row.note = when + "; busy blocks of the heap _get_heap_handle names (HeapWalk), less what "
                          "the handle counts of the earlier samples hold";
        rows.push_back(row);
    }
    return rows;
}
