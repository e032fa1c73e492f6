// Measures the handler against its performance and footprint goals and prints
// one table: the menu logic on real menus and the real XML DOM, a right-click
// through the installed DLL, its size and imports, and the resources a long
// run of right-clicks leaves behind.
//
//   rivudezer_bench [--cycles N] [--warm-up N] [--unload-cycles N] [--unload-warm-up N]
//                   [--only GROUP]
//
// GROUP, for a run of some groups of rows: latency, processes, kit, menu,
// update, footprint, cycles or unload, several separated by commas; a GROUP that
// starts with "-" runs every group but those it names.

#include "BenchTable.h"
#include "Footprint.h"
#include "KitBenchmarks.h"
#include "KitFastPathBenchmarks.h"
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

// Whether the rows of group run: all of them, or those --only names.
bool Runs(int argc, wchar_t** argv, const wchar_t* group)
{
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (wcscmp(argv[i], L"--only") != 0)
            continue;
        std::wstring list = argv[i + 1];
        const bool except = !list.empty() && list[0] == L'-';
        if (except)
            list.erase(0, 1);
        const bool named =
            (L"," + list + L",").find(std::wstring(L",") + group + L",") != std::wstring::npos;
        return named != except;
    }
    return true;
}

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
        auto add = [&rows](std::vector<BenchRow> more) {
            for (BenchRow& row : more)
                rows.push_back(std::move(row));
        };
        if (Runs(argc, argv, L"latency"))
        {
            std::fprintf(stderr, "right-click latency...\n");
            rows.push_back(MeasureRightClickLatency(server, peer));
        }
        if (Runs(argc, argv, L"processes"))
        {
            std::fprintf(stderr, "right-click latency with idle processes...\n");
            add(MeasureRightClickScaling(server, peer));
        }
        if (Runs(argc, argv, L"kit"))
        {
            std::fprintf(stderr, "the kit idle, and right-clicks through the reference "
                                 "companion...\n");
            add(MeasureKit(server));
            add(MeasureKitFastPath(server));
        }
        if (Runs(argc, argv, L"menu"))
        {
            std::fprintf(stderr, "menu build...\n");
            rows.push_back(MeasureMenuBuild());
            add(MeasureMenuBuildShares());
        }
        if (Runs(argc, argv, L"update"))
        {
            std::fprintf(stderr, "live update...\n");
            rows.push_back(MeasureLiveUpdate());
            add(MeasureLiveUpdateScaling());
        }
        if (Runs(argc, argv, L"footprint"))
            rows.push_back(FootprintRow(server));
        if (Runs(argc, argv, L"cycles"))
        {
            std::fprintf(stderr, "%u right-click cycles...\n", warmUp + cycles);
            add(MeasureResourceGrowth(server, peer, warmUp, cycles));
        }
        // Last: it lets go of the server's own hold on the DLL.
        if (Runs(argc, argv, L"unload"))
        {
            std::fprintf(stderr, "%u load and unload cycles...\n", unloadWarmUp + unloadCycles);
            add(MeasureUnloadCycles(server, peer, unloadWarmUp, unloadCycles));
        }
        missed = PrintBenchTable(rows);
    }
    return missed == 0 ? 0 : 1;
}
