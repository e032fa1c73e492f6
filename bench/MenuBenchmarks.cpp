#include "MenuBenchmarks.h"
#include "protocol/Protocol.h"

#include "BenchReplies.h"
#include "Timing.h"

#include "handler/MenuBuilder.h"
#include "reply/MenuReply.h"
#include "handler/MenuUpdate.h"
#include "reply/ReplyParts.h"
#include "platform/Raii.h"
#include "platform/XmlDocument.h"
#include "platform/XmlIdentifiers.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
// The menubar gets this id and the elements below it count up in document order, so a command id
// is this value plus the entry's offset.
constexpr UINT FirstCommandId = 100;
constexpr UINT LastCommandId = 0x7FFF;
constexpr int WarmUpRounds = 20;
// Other work on the machine only ever adds time, so each benchmark runs in
// batches and the quietest batch (lowest median) stands for the run.
constexpr int Batches = 5;
// Five batches of 80 give 400 measured rounds, after the warm-up rounds, whose times are thrown
// away.
constexpr int RoundsPerBatch = 80;

// Largest reply text the receive section delivers: all its units but the
// terminating zero.
constexpr unsigned LargestReplyUnits = ReceiveUnits - 1;

// The live update's menu: 150 entries in all, the update changes 50.
constexpr unsigned UpdateGroups = 9;
// One menubar, 5 extra entries and 9 groups of 16 elements (an owner and its 15 entries) make the
// 150.
constexpr unsigned UpdatePerGroup = 15;
constexpr unsigned UpdateExtra = 5;
constexpr unsigned UpdateItems = 50;

double TimeBuild(const std::wstring& text)
{
    // The host menu is made before the clock starts, and it is destroyed only after the elapsed
    // time has been worked out, so neither counts.
    UniqueMenu host(CreatePopupMenu());
    const double start = NowMs();
    BuildMenuFromReplyText(text.c_str(), host.Get(), FirstCommandId, LastCommandId);
    return NowMs() - start;
}

double TimeParse(const std::wstring& text, bool withCreation)
{
    // The two modes differ only in whether the document's creation is on the clock, so subtracting
    // their medians gives the cost of the creation. In both, the document is released after the
    // time is taken.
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
    // The vector is allocated before the clock starts, which leaves only the CreateMenu calls and
    // storing their handles in the time.
    std::vector<UniqueMenu> menus(count);
    const double start = NowMs();
    for (UniqueMenu& menu : menus)
        menu.Reset(CreateMenu());
    return NowMs() - start;
}

int CountEntries(HMENU menu)
{
    // Counts separators and owners as well as plain entries, at all levels. GetMenuItemCount gives
    // -1 for an invalid menu, so the loop is skipped and the result is 0.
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
// The reply's menu tree as plain data, read once, so that the platform's
// calls of a build can be replayed alone.
struct TreeEntry
{
    std::wstring name;
    std::wstring caption;
    bool enabled = false;
    std::vector<TreeEntry> children;
};

TreeEntry ReadTree(IXMLDOMElement* element)
{
    // Reads depth first and keeps the children in document order, which ReplayEntry depends on for
    // its numbering. Each child must be an element; text between the items would fail the Require.
    TreeEntry entry;
    entry.name = Xml::NodeName(element).Text();
    entry.caption = Xml::AttributeText(element, L"value").Text();
    entry.enabled = _wcsicmp(Xml::AttributeText(element, L"enabled").Text(), L"true") == 0;
    ComPtr<IXMLDOMNodeList> children = Xml::ChildNodes(element);
    for (long i = 0; i < Xml::Length(children.Get()); ++i)
        entry.children.push_back(
            ReadTree(Xml::Require(Xml::AsElement(Xml::Item(children.Get(), i).Get()))));
    return entry;
}

// The submenus and insertions a build makes for entry, in the builder's
// order (an owner's entries before the owner), with nothing else.
void ReplayEntry(HMENU menu, const TreeEntry& entry, UINT& commandId, UINT position)
{
    // The id is taken before the children take theirs, although the owner is inserted after them:
    // a menubar with id 100 has 101 as its first child. The counter is passed by reference so that
    // it runs on through the whole tree.
    const UINT ownId = commandId++;
    HMENU submenu = entry.children.empty() ? nullptr : CreateMenu();
    for (size_t i = 0; i < entry.children.size(); ++i)
        ReplayEntry(submenu, entry.children[i], commandId, static_cast<UINT>(i));
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    // The mask decides which fields the platform reads: an owner passes its submenu but no state,
    // a plain entry its state but no submenu. The fields filled in below without their flag are
    // ignored.
    item.fMask = submenu != nullptr ? (MIIM_TYPE | MIIM_ID | MIIM_SUBMENU)
                                    : (MIIM_TYPE | MIIM_ID | MIIM_STATE);
    // MFT_STRING is 0, so a radio-check item shows its caption like a plain string item.
    item.fType = entry.name == L"separator" ? MFT_SEPARATOR
                 : entry.name == L"menubar" ? MFT_STRING
                                            : MFT_RADIOCHECK;
    item.fState = entry.enabled ? MFS_ENABLED : MFS_GRAYED;
    item.wID = ownId;
    item.hSubMenu = submenu;
    // The structure has no const variant, but an insertion only reads the text.
    item.dwTypeData = const_cast<wchar_t*>(entry.caption.c_str());
    item.cch = static_cast<UINT>(entry.caption.size());
    InsertMenuItemW(menu, position, TRUE, &item);
}

// The platform's share of a build: the document, the parse, the submenus and
// the insertions, as the platform's calls alone.
double TimePlatformShare(const std::wstring& text, const TreeEntry& tree)
{
    // The tree is read beforehand by the caller, so the time holds no reads of the document, which
    // belong to the builder's own share.
    UniqueMenu host(CreatePopupMenu());
    const double start = NowMs();
    {
        // The document lives in this inner block so that its release is on the clock too, unlike
        // in TimeParse.
        ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
        Xml::LoadText(document.Get(), text.c_str());
        // The separators go to positions 0 and 2 around the menubar at 1, so the order of the
        // three insertions matters.
        InsertMenuW(host.Get(), 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
        UINT commandId = FirstCommandId;
        ReplayEntry(host.Get(), tree, commandId, 1);
        InsertMenuW(host.Get(), 2, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    }
    return NowMs() - start;
}

// The builder's own steps, each timed alone on a document loaded beforehand,
// the way the builder takes them.
double TimeFindParts(IXMLDOMElement* root)
{
    const double start = NowMs();
    ReplyParts parts;
    FindReplyParts(root, ReplyParty::StatusAndMenubar, parts);
    const UniqueBstr status = Xml::Text(Xml::Require(parts.status));
    return NowMs() - start;
}

// The two document-wide queries the walk stands in for, for comparison.
double TimeQueries(IXMLDOMElement* root)
{
    const double start = NowMs();
    const UniqueBstr status =
        Xml::Text(Xml::Require(Xml::SelectSingleNode(root, MenuReply::StatusQuery)));
    ComPtr<IXMLDOMElement> menubar =
        Xml::AsElement(Xml::SelectSingleNode(root, MenuReply::MenubarQuery).Get());
    return NowMs() - start;
}

void Walk(IXMLDOMElement* element, bool readAttributes, unsigned& visited)
{
    // Visits the children before it reads the element's own name and attributes, and requires each
    // child to be an element.
    ++visited;
    for (ComPtr<IXMLDOMNode> child = Xml::FirstChild(element); child;
         child = Xml::NextSibling(child.Get()))
        Walk(Xml::Require(Xml::AsElement(child.Get())), readAttributes, visited);
    if (readAttributes)
    {
        // The strings are freed at the end of this block, so the figure includes both making and
        // freeing them.
        const UniqueBstr name = Xml::NodeName(element);
        const UniqueBstr caption = Xml::AttributeText(element, MenuReply::CaptionName);
        const UniqueBstr enabled = Xml::AttributeText(element, MenuReply::EnabledName);
    }
}

// The walk alone, or with the reads of each element by the names the
// builder reads them by.
double TimeWalk(IXMLDOMElement* menubar, bool readAttributes)
{
    unsigned visited = 0;
    const double start = NowMs();
    Walk(menubar, readAttributes, visited);
    return NowMs() - start;
}
} // namespace

BenchRow MeasureMenuBuild()
{
    BenchRow row;
    row.benchmark = "Menu build";
    row.goal = "<= 5.5 x loadXML of the same text";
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
    row.met = ratio <= 5.5;
    const SampleSummary menus = Summarize(menuCreations);
    const double creation = parseWithCreation.median - parse.median;
    row.note = Format("loadXML on a document created beforehand; p90 %.3f ms. Creating the "
                      "document takes %.3f ms (CoCreateInstance, with COM's class lookup) and "
                      "the %u submenus (CreateMenu, one round trip to the "
                      "window server each under Wine) %.3f ms",
                      build.p90, creation, reply.owners, menus.median);
    row.note += Format(". The platform's submenus alone take %.1f parses and the document %.1f",
                       menus.median / parse.median, creation / parse.median);
    return row;
}

std::vector<BenchRow> MeasureMenuBuildShares()
{
    // Splits the build into what the platform's calls cost and what the builder adds. The
    // platform's part is timed by replaying its calls on the same tree, and the rest of the build
    // is the builder's own.
    const BenchReply reply = LargestMenuReply(LargestReplyUnits);
    std::vector<BenchRow> rows(2);
    // These references point into rows, which therefore must not grow or shrink until the function
    // returns.
    BenchRow& platform = rows[0];
    BenchRow& own = rows[1];
    platform.benchmark = "Menu build: the platform's share";
    platform.goal = "reported";
    own.benchmark = "Menu build: the builder's own share";
    own.goal = "<= 0.9 x loadXML (reads through the attribute node)";

    struct Batch
    {
        std::vector<double> builds, platforms, ownShares, parses, finds, queries, walks,
            walksWithReads;
    };
    std::vector<Batch> batches(Batches);
    try
    {
        // One document serves the find, query and walk timings of all rounds, so its creation and
        // parse stay out of them. The builds, parses and replays still make a document of their
        // own each time.
        ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
        Xml::LoadText(document.Get(), reply.text.c_str());
        ComPtr<IXMLDOMElement> root = Xml::DocumentElement(document.Get());
        ComPtr<IXMLDOMElement> menubar =
            Xml::AsElement(Xml::SelectSingleNode(root.Get(), MenuReply::MenubarQuery).Get());
        const TreeEntry tree = ReadTree(Xml::Require(menubar));
        for (int round = 0; round < WarmUpRounds; ++round)
        {
            TimeBuild(reply.text);
            TimePlatformShare(reply.text, tree);
        }
        for (Batch& batch : batches)
        {
            for (int round = 0; round < RoundsPerBatch; ++round)
            {
                batch.builds.push_back(TimeBuild(reply.text));
                batch.platforms.push_back(TimePlatformShare(reply.text, tree));
                // Uses the last build and the last replay, so it has to follow both calls of the
                // same round. A single difference can be negative when the replay was disturbed;
                // the median evens that out.
                batch.ownShares.push_back(batch.builds.back() - batch.platforms.back());
                batch.parses.push_back(TimeParse(reply.text, false));
                batch.finds.push_back(TimeFindParts(root.Get()));
                batch.queries.push_back(TimeQueries(root.Get()));
                batch.walks.push_back(TimeWalk(menubar.Get(), false));
                batch.walksWithReads.push_back(TimeWalk(menubar.Get(), true));
            }
        }
    }
    catch (const XmlError& error)
    {
        // Both rows carry the message and both count as missed, since platform.met is set only
        // after a successful run.
        own.measured = platform.measured =
            Format("the reply did not build (0x%08lX)", error.Result());
        return rows;
    }
    const Batch& quietest =
        *std::min_element(batches.begin(), batches.end(), [](const Batch& a, const Batch& b) {
            return Summarize(a.builds).median < Summarize(b.builds).median;
        });
    const double build = Summarize(quietest.builds).median;
    const double platformShare = Summarize(quietest.platforms).median;
    const double parse = Summarize(quietest.parses).median;
    const double finds = Summarize(quietest.finds).median;
    const double queries = Summarize(quietest.queries).median;
    const double walk = Summarize(quietest.walks).median;
    // The walk with reads includes the walk itself, so taking the plain walk away leaves the reads
    // alone.
    const double reads = Summarize(quietest.walksWithReads).median - walk;
    // The median of each round's build less its replay, taken one right
    // after the other: steadier than the difference of the two medians, as
    // the machine's pace drifts between rounds.
    const double ownShare = Summarize(quietest.ownShares).median;

    platform.measured =
        Format("%.3f ms of a %.3f ms build (loadXML %.3f ms)", platformShare, build, parse);
    platform.ratio = Format("%.2f", platformShare / parse);
    // A row that is only reported has no limit to miss, so it must not add to the count of missed
    // goals.
    platform.met = true;
    platform.note = Format("document creation, loadXML, %u CreateMenu and %u InsertMenuItemW "
                           "(and the two separators), timed as those calls alone on the same "
                           "tree in the builder's order; ratio to loadXML",
                           reply.owners, reply.elements);
    own.measured =
        Format("%.3f ms (median of each round's build less the platform's share)", ownShare);
    // The limit is relative to the parse: at 0.4 ms for loadXML, an own share of 0.3 ms gives 0.75
    // and passes, and 0.4 ms gives 1.0 and fails.
    own.ratio = Format("%.2f", ownShare / parse);
    own.met = ownShare / parse <= 0.9;
    // The rest is what remains of the own share after finding, walking and reading: 0.30 ms less
    // 0.05, 0.08 and 0.12 leaves 0.05. The queries are not taken off, as the build does not run
    // them. Since the parts are medians of separate timings, a small rest can come out negative.
    own.note = Format("ratio to loadXML. Each step timed alone on a document loaded "
                      "beforehand: finding Status (with its text) and menubar in one walk in "
                      "document order %.3f ms (%.2f x loadXML; the queries //Status and "
                      "//menubar it replaces take %.3f ms, %.2f), the walk (first child, next "
                      "sibling, the element interface) %.3f ms (%.2f), the name and the two "
                      "attribute reads of each element through the attribute node and its "
                      "text, by names made once, %.3f ms (%.2f); the rest, %.3f ms, is the "
                      "numbering, the entry descriptions and the calls between them",
                      finds, finds / parse, queries, queries / parse, walk, walk / parse, reads,
                      reads / parse, ownShare - finds - walk - reads);
    return rows;
}

BenchRow MeasureLiveUpdate()
{
    BenchRow row;
    row.benchmark = "Live update";
    row.goal = "< 0.5 ms";
    const BenchReply menu = GroupedMenuReply(UpdateGroups, UpdatePerGroup, UpdateExtra);
    const BenchReply updates[2] = {
        GroupedUpdateReply(UpdateGroups, UpdatePerGroup, UpdateExtra, UpdateItems, 0),
        GroupedUpdateReply(UpdateGroups, UpdatePerGroup, UpdateExtra, UpdateItems, 1)};

    std::vector<std::vector<double>> batches(Batches);
    std::vector<double> creations;
    int entries = 0;
    bool applied = true;
    try
    {
        UniqueMenu host(CreatePopupMenu());
        BuildMenuFromReplyText(menu.text.c_str(), host.Get(), FirstCommandId, LastCommandId);
        // Every update loaded into one document, as the update thread loads
        // its replies.
        Xml::ReusedDocument document;
        // The tree's entries; the separators around it are the host's.
        entries = CountEntries(host.Get()) - 2;
        const unsigned watched = GroupedEntryOffset(UpdatePerGroup, UpdateExtra, 0, 0);
        for (int round = 0; round < WarmUpRounds + Batches * RoundsPerBatch; ++round)
        {
            const unsigned variant = static_cast<unsigned>(round) % 2;
            const double start = NowMs();
            ApplyUpdateReplyText(updates[variant].text.c_str(), host.Get(), FirstCommandId,
                                 &document);
            const double elapsed = NowMs() - start;
            if (round >= WarmUpRounds)
            {
                batches[(round - WarmUpRounds) / RoundsPerBatch].push_back(elapsed);
                // What making the update's document alone costs, timed
                // beside it.
                creations.push_back(TimeParse(updates[variant].text, true) -
                                    TimeParse(updates[variant].text, false));
            }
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
    row.ratio = Format("%.2f", update.median / 0.5);
    row.met = applied && update.median < 0.5;
    row.note = Format("p90 %.3f ms, max %.3f ms; each update is loaded into the update "
                      "thread's one DOM document, which spares what making a new one through "
                      "CoCreateInstance and loading it would cost more: %.3f ms (median, timed "
                      "beside each update).%s",
                      update.p90, update.maximum, Summarize(creations).median,
                      applied ? "" : " The update's captions did not show in the menu.");
    return row;
}

std::vector<BenchRow> MeasureLiveUpdateScaling()
{
    struct MenuShape
    {
        unsigned groups, perGroup, extra;
    };
    // 150 entries (1 + 5 + 9 x 16) and 1,000 entries (1 + 9 + 30 x 33).
    static constexpr MenuShape Shapes[] = {{9, 15, 5}, {30, 32, 9}};
    static constexpr unsigned Counts[] = {1, 10, 50, 200};
    constexpr int Rounds = 60;

    std::vector<BenchRow> rows;
    for (const MenuShape& shape : Shapes)
    {
        BenchRow row;
        const BenchReply menu = GroupedMenuReply(shape.groups, shape.perGroup, shape.extra);
        row.benchmark = Format("Live update on a menu of %u entries", menu.elements);
        row.goal = "reported";
        row.met = true;
        std::string perItem;
        try
        {
            UniqueMenu host(CreatePopupMenu());
            BuildMenuFromReplyText(menu.text.c_str(), host.Get(), FirstCommandId, LastCommandId);
            Xml::ReusedDocument document;
            for (unsigned count : Counts)
            {
                const BenchReply updates[2] = {
                    GroupedUpdateReply(shape.groups, shape.perGroup, shape.extra, count, 0),
                    GroupedUpdateReply(shape.groups, shape.perGroup, shape.extra, count, 1)};
                std::vector<double> samples;
                for (int round = 0; round < WarmUpRounds + Rounds; ++round)
                {
                    const double start = NowMs();
                    ApplyUpdateReplyText(updates[round % 2].text.c_str(), host.Get(),
                                         FirstCommandId, &document);
                    const double elapsed = NowMs() - start;
                    if (round >= WarmUpRounds)
                        samples.push_back(elapsed);
                }
                const double median = Summarize(samples).median;
                row.measured +=
                    Format("%s%u items %.3f ms (%.1f us an item)", row.measured.empty() ? "" : "; ",
                           updates[0].elements, median, 1000.0 * median / updates[0].elements);
            }
        }
        catch (const XmlError& error)
        {
            row.measured = Format("the update did not apply (0x%08lX)", error.Result());
            row.met = false;
        }
        row.note = Format("median of %d updates each, the two caption sets in turn; an update "
                          "of n items loads the update thread's one DOM document, parses, walks "
                          "the document once "
                          "for the status and the items, walks the menu's submenus once, then "
                          "finds, deletes and reinserts each "
                          "entry by command (a search through the whole menu); a count beyond the "
                          "entries below the owners updates all of them",
                          Rounds);
        rows.push_back(row);
    }
    return rows;
}
