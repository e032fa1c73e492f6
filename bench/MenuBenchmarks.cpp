#include "MenuBenchmarks.h"

#include "BenchReplies.h"
#include "Timing.h"

#include "handler/MenuBuilder.h"
#include "handler/MenuUpdate.h"
#include "link/DesktopChannel.h"
#include "platform/XmlDocument.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr UINT FirstCommandId = 100;
constexpr UINT LastCommandId = 0x7FFF;
constexpr int WarmUpRounds = 20;
// Other work on the machine only ever adds time, so each benchmark runs in
// batches and the quietest batch (lowest median) stands for the run.
constexpr int Batches = 5;
constexpr int RoundsPerBatch = 80;

// Largest reply text the receive section delivers: all its units but the
// terminating zero.
constexpr unsigned LargestReplyUnits = DesktopChannel::ReceiveUnits - 1;

// The live update's menu: 150 entries in all, the update changes 50.
constexpr unsigned UpdateGroups = 9;
constexpr unsigned UpdatePerGroup = 15;
constexpr unsigned UpdateExtra = 5;
constexpr unsigned UpdateItems = 50;

double TimeBuild(const std::wstring& text)
{
    UniqueMenu host(CreatePopupMenu());
    const double start = NowMs();
    BuildMenuFromReplyText(text.c_str(), host.Get(), FirstCommandId, LastCommandId);
    return NowMs() - start;
}

double TimeParse(const std::wstring& text, bool withCreation)
{
    if (withCreation)
    {
        const double start = NowMs();
        ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
        Xml::LoadText(document.Get(), text.c_str());
        return NowMs() - start;
    }
    ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
    const double start = NowMs();
    Xml::LoadText(document.Get(), text.c_str());
    return NowMs() - start;
}

// What the platform takes to make count menus (destroyed again off the clock).
double TimeCreateMenus(unsigned count)
{
    std::vector<HMENU> menus(count);
    const double start = NowMs();
    for (HMENU& menu : menus)
        menu = CreateMenu();
    const double elapsed = NowMs() - start;
    for (HMENU menu : menus)
        DestroyMenu(menu);
    return elapsed;
}

int CountEntries(HMENU menu)
{
    int total = 0;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i)
    {
        ++total;
        if (HMENU sub = GetSubMenu(menu, i))
            total += CountEntries(sub);
    }
    return total;
}
} // namespace

BenchRow MeasureMenuBuild()
{
    BenchRow row;
    row.benchmark = "Menu build";
    row.goal = "<= 1.5 x loadXML of the same text, and < 1 ms";
    const BenchReply reply = LargestMenuReply(LargestReplyUnits);

    struct Batch
    {
        std::vector<double> builds, parses, parsesWithCreation, menuCreations;
    };
    std::vector<Batch> batches(Batches);
    try
    {
        for (int round = 0; round < WarmUpRounds; ++round)
            TimeBuild(reply.text);
        for (Batch& batch : batches)
        {
            for (int round = 0; round < RoundsPerBatch; ++round)
            {
                batch.builds.push_back(TimeBuild(reply.text));
                batch.parses.push_back(TimeParse(reply.text, false));
                batch.parsesWithCreation.push_back(TimeParse(reply.text, true));
                batch.menuCreations.push_back(TimeCreateMenus(reply.owners));
            }
        }
    }
    catch (const XmlError& error)
    {
        row.measured = Format("the reply did not build (0x%08lX)", error.Result());
        return row;
    }
    const Batch& quietest =
        *std::min_element(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) {
            return Summarize(a.builds).median < Summarize(b.builds).median;
        });
    const std::vector<double>& builds = quietest.builds;
    const std::vector<double>& parses = quietest.parses;
    const std::vector<double>& parsesWithCreation = quietest.parsesWithCreation;
    const std::vector<double>& menuCreations = quietest.menuCreations;

    const SampleSummary build = Summarize(builds);
    const SampleSummary parse = Summarize(parses);
    const SampleSummary parseWithCreation = Summarize(parsesWithCreation);
    const double ratio = build.median / parse.median;
    row.measured = Format("%.3f ms build vs %.3f ms loadXML (median of the quietest of %d "
                          "batches of %zu; %u units, %u elements, depth %u)",
                          build.median, parse.median, Batches, build.count,
                          static_cast<unsigned>(reply.text.size()), reply.elements, reply.depth);
    row.ratio = Format("%.2f", ratio);
    row.met = ratio <= 1.5 && build.median < 1.0;
    const SampleSummary menus = Summarize(menuCreations);
    const double creation = parseWithCreation.median - parse.median;
    const double rest = build.median - parseWithCreation.median - menus.median;
    row.note = Format("loadXML on a document created beforehand. Of the build, creating the "
                      "document takes %.3f ms, loadXML %.3f ms, the %u submenus (CreateMenu, "
                      "one round trip to the window server each under Wine) %.3f ms, and the "
                      "two queries, the DOM walk and the insertions the remaining %.3f ms; "
                      "p90 %.3f ms.",
                      creation, parse.median, reply.owners, menus.median, rest, build.p90);
    if (!row.met)
        row.note += Format(" The goal leaves the document, the queries, the walk and the "
                           "submenus together half a parse; with the platform's costs here the "
                           "submenus alone take %.1f parses and the document %.1f.",
                           menus.median / parse.median, creation / parse.median);
    return row;
}

BenchRow MeasureLiveUpdate()
{
    BenchRow row;
    row.benchmark = "Live update";
    row.goal = "< 1 ms";
    const BenchReply menu = GroupedMenuReply(UpdateGroups, UpdatePerGroup, UpdateExtra);
    const BenchReply updates[2] = {
        GroupedUpdateReply(UpdateGroups, UpdatePerGroup, UpdateExtra, UpdateItems, 0),
        GroupedUpdateReply(UpdateGroups, UpdatePerGroup, UpdateExtra, UpdateItems, 1)};

    std::vector<std::vector<double>> batches(Batches);
    int entries = 0;
    bool applied = true;
    try
    {
        UniqueMenu host(CreatePopupMenu());
        BuildMenuFromReplyText(menu.text.c_str(), host.Get(), FirstCommandId, LastCommandId);
        // The tree's entries; the separators around it are the host's.
        entries = CountEntries(host.Get()) - 2;
        const unsigned watched = GroupedEntryOffset(UpdatePerGroup, UpdateExtra, 0, 0);
        for (int round = 0; round < WarmUpRounds + Batches * RoundsPerBatch; ++round)
        {
            const unsigned variant = static_cast<unsigned>(round) % 2;
            const double start = NowMs();
            ApplyUpdateReplyText(updates[variant].text.c_str(), host.Get(), FirstCommandId);
            const double elapsed = NowMs() - start;
            if (round >= WarmUpRounds)
                batches[(round - WarmUpRounds) / RoundsPerBatch].push_back(elapsed);
            // An entry the update names carries the variant's caption.
            wchar_t caption[64] = {};
            GetMenuStringW(host.Get(), FirstCommandId + watched, caption, 64, MF_BYCOMMAND);
            applied = applied && GroupedUpdateCaption(watched, variant) == caption;
        }
    }
    catch (const XmlError& error)
    {
        row.measured = Format("the update did not apply (0x%08lX)", error.Result());
        return row;
    }
    const std::vector<double>& samples =
        *std::min_element(batches.begin(), batches.end(),
                          [](const std::vector<double>& a, const std::vector<double>& b) {
                              return Summarize(a).median < Summarize(b).median;
                          });

    const SampleSummary update = Summarize(samples);
    row.measured = Format("%.3f ms (median of the quietest of %d batches of %zu; %u items on a "
                          "menu of %d entries)",
                          update.median, Batches, update.count, updates[0].elements, entries);
    row.ratio = Format("%.2f", update.median / 1.0);
    row.met = applied && update.median < 1.0;
    row.note = Format("p90 %.3f ms, max %.3f ms.%s", update.p90, update.maximum,
                      applied ? "" : " The update's captions did not show in the menu.");
    return row;
}
