#include "MenuBenchmarks.h"

#include "BenchReplies.h"
#include "Timing.h"

#include "handler/MenuBuilder.h"
#include "handler/MenuUpdate.h"
#include "link/DesktopChannel.h"
#include "platform/XmlDocument.h"

#include <windows.h>

#include <vector>

namespace
{
constexpr UINT FirstCommandId = 100;
constexpr UINT LastCommandId = 0x7FFF;
constexpr int WarmUpRounds = 20;
constexpr int MeasuredRounds = 400;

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

    std::vector<double> builds, parses, parsesWithCreation;
    try
    {
        for (int round = 0; round < WarmUpRounds + MeasuredRounds; ++round)
        {
            const double build = TimeBuild(reply.text);
            const double parse = TimeParse(reply.text, false);
            const double parseWithCreation = TimeParse(reply.text, true);
            if (round < WarmUpRounds)
                continue;
            builds.push_back(build);
            parses.push_back(parse);
            parsesWithCreation.push_back(parseWithCreation);
        }
    }
    catch (const XmlError& error)
    {
        row.measured = Format("the reply did not build (0x%08lX)", error.Result());
        return row;
    }

    const SampleSummary build = Summarize(builds);
    const SampleSummary parse = Summarize(parses);
    const SampleSummary parseWithCreation = Summarize(parsesWithCreation);
    const double ratio = build.median / parse.median;
    row.measured = Format("%.3f ms build vs %.3f ms loadXML (median of %zu; %u units, %u "
                          "elements, depth %u)",
                          build.median, parse.median, build.count,
                          static_cast<unsigned>(reply.text.size()), reply.elements, reply.depth);
    row.ratio = Format("%.2f", ratio);
    row.met = ratio <= 1.5 && build.median < 1.0;
    row.note = Format("loadXML on a document created beforehand; creating the document as "
                      "well takes %.3f ms, so the build's ratio to creating and parsing is "
                      "%.2f. Build p90 %.3f ms.",
                      parseWithCreation.median, build.median / parseWithCreation.median, build.p90);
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

    std::vector<double> samples;
    int entries = 0;
    bool applied = true;
    try
    {
        UniqueMenu host(CreatePopupMenu());
        BuildMenuFromReplyText(menu.text.c_str(), host.Get(), FirstCommandId, LastCommandId);
        // The tree's entries; the separators around it are the host's.
        entries = CountEntries(host.Get()) - 2;
        for (int round = 0; round < WarmUpRounds + MeasuredRounds; ++round)
        {
            const unsigned variant = static_cast<unsigned>(round) % 2;
            const double start = NowMs();
            ApplyUpdateReplyText(updates[variant].text.c_str(), host.Get(), FirstCommandId);
            const double elapsed = NowMs() - start;
            if (round >= WarmUpRounds)
                samples.push_back(elapsed);
            // The last entry the update names carries the variant's caption.
            const unsigned offset = GroupedEntryOffset(UpdatePerGroup, UpdateExtra, 0, 0);
            wchar_t caption[64] = {};
            GetMenuStringW(host.Get(), FirstCommandId + offset, caption, 64, MF_BYCOMMAND);
            applied = applied && GroupedUpdateCaption(offset, variant) == caption;
        }
    }
    catch (const XmlError& error)
    {
        row.measured = Format("the update did not apply (0x%08lX)", error.Result());
        return row;
    }

    const SampleSummary update = Summarize(samples);
    row.measured = Format("%.3f ms (median of %zu; %u items on a menu of %d entries)",
                          update.median, update.count, updates[0].elements, entries);
    row.ratio = Format("%.2f", update.median / 1.0);
    row.met = applied && update.median < 1.0;
    row.note = Format("p90 %.3f ms, max %.3f ms.%s", update.p90, update.maximum,
                      applied ? "" : " The update's captions did not show in the menu.");
    return row;
}
