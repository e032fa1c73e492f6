// Measures the handler against its performance and footprint goals and prints
// one table: the menu logic on real menus and the real XML DOM, a right-click
// through the installed DLL, its size and imports, and the resources a long
// run of right-clicks leaves behind.
//
//   rivudezer_bench [--cycles N] [--warm-up N] [--unload-cycles N] [--unload-warm-up N]

#include "BenchTable.h"
#include "Footprint.h"
#include "support/InstalledServer.h"
#include "MenuBenchmarks.h"
#include "RightClickBenchmarks.h"
#include "UnloadBenchmarks.h"

#include "support/PeerSections.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
constexpr unsigned long long FootprintLimitBytes = 300 * 1024;

BenchRow FootprintRow(const InstalledServer& server)
{
    const Footprint footprint = MeasureFootprint(server.Module(), server.DllPath());
    BenchRow row;
    row.benchmark = "Footprint";
    row.goal = "< 300 KB stripped, system DLLs only";
    std::string imports;
    for (const std::string& name : footprint.imports)
        imports += (imports.empty() ? "" : ", ") + name;
    row.measured = Format("%llu KB (%llu bytes), %s; imports ", footprint.fileBytes / 1024,
                          footprint.fileBytes, footprint.stripped ? "stripped" : "NOT stripped") +
                   imports;
    row.ratio = Format("%.2f", static_cast<double>(footprint.fileBytes) / FootprintLimitBytes);
    row.met = footprint.fileBytes > 0 && footprint.fileBytes < FootprintLimitBytes &&
              footprint.stripped && footprint.foreignImports.empty() && !footprint.imports.empty();
    for (const std::string& name : footprint.foreignImports)
        row.note += (row.note.empty() ? "not a system DLL: " : ", ") + name;
    return row;
}

unsigned Option(int argc, wchar_t** argv, const wchar_t* name, unsigned fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (wcscmp(argv[i], name) == 0)
            return static_cast<unsigned>(wcstoul(argv[i + 1], nullptr, 10));
    }
    return fallback;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    const unsigned cycles = Option(argc, argv, L"--cycles", 10000);
    const unsigned warmUp = Option(argc, argv, L"--warm-up", 500);
    const unsigned unloadCycles = Option(argc, argv, L"--unload-cycles", 100);
    const unsigned unloadWarmUp = Option(argc, argv, L"--unload-warm-up", 10);

    const ComApartment apartment;
    if (!apartment.Entered())
    {
        std::fprintf(stderr, "COM does not initialise\n");
        return 2;
    }
    int missed = 0;
    {
        PeerSections peer;
        InstalledServer server(L"bench");
        if (!server.Failure().empty())
        {
            std::fprintf(stderr, "cannot install the server: %ls\n", server.Failure().c_str());
            return 2;
        }

        std::vector<BenchRow> rows;
        std::fprintf(stderr, "right-click latency...\n");
        rows.push_back(MeasureRightClickLatency(server, peer));
        std::fprintf(stderr, "right-click latency with idle processes...\n");
        for (BenchRow& row : MeasureRightClickScaling(server, peer))
            rows.push_back(std::move(row));
        std::fprintf(stderr, "menu build...\n");
        rows.push_back(MeasureMenuBuild());
        for (BenchRow& row : MeasureMenuBuildShares())
            rows.push_back(std::move(row));
        std::fprintf(stderr, "live update...\n");
        rows.push_back(MeasureLiveUpdate());
        for (BenchRow& row : MeasureLiveUpdateScaling())
            rows.push_back(std::move(row));
        rows.push_back(FootprintRow(server));
        std::fprintf(stderr, "%u right-click cycles...\n", warmUp + cycles);
        for (BenchRow& row : MeasureResourceGrowth(server, peer, warmUp, cycles))
            rows.push_back(std::move(row));
        // Last: it lets go of the server's own hold on the DLL.
        std::fprintf(stderr, "%u load and unload cycles...\n", unloadWarmUp + unloadCycles);
        for (BenchRow& row : MeasureUnloadCycles(server, peer, unloadWarmUp, unloadCycles))
            rows.push_back(std::move(row));
        missed = PrintBenchTable(rows);
    }
    return missed == 0 ? 0 : 1;
}
