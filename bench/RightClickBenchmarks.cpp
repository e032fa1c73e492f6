#include "RightClickBenchmarks.h"

#include "BenchReplies.h"
#include "CompanionSignals.h"
#include "ProcessCrowd.h"
#include "support/ResourceMeter.h"
#include "support/WaitUntil.h"
#include "Timing.h"

#include "link/CompanionLink.h"

#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
constexpr UINT FirstCommandId = 100;
constexpr UINT LastCommandId = 0x7FFF;
constexpr double ReplyPollMs = 100.0;
constexpr int LatencyWarmUpRounds = 3;
constexpr int LatencyRounds = 40;
constexpr int ScalingRounds = 30;
// The platform keeps small caches (freed strings among them) whose fill
// varies from one moment to the next; a leak of one allocation a cycle
// would be hundreds of kilobytes over a run.
constexpr long long HeapSlackBytes = 16 * 1024;

// The cycle's menu: 11 entries; its update changes two of them.
constexpr unsigned CycleGroups = 2;
constexpr unsigned CyclePerGroup = 3;
constexpr unsigned CycleExtra = 2;

// The host's own entries, below which the handler puts its own.
UniqueMenu NewHostMenu()
{
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
    AppendMenuW(menu.Get(), MF_STRING, 2, L"Properties");
    return menu;
}

HRESULT Query(IContextMenu* handler, HMENU menu)
{
    return handler->QueryContextMenu(menu, 0, FirstCommandId, LastCommandId, CMF_EXPLORE);
}

HRESULT Invoke(IContextMenu* handler, unsigned offset)
{
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    info.lpVerb = MAKEINTRESOURCEA(offset);
    info.nShow = SW_SHOWNORMAL;
    return handler->InvokeCommand(&info);
}

// The reply in place before the right-click, as the late answer to the very
// request the handler is about to send: the send section already holds that
// request, so the handler takes the reply on its first look instead of
// clearing it as the answer to an earlier one.
void PlaceLateAnswer(PeerSections& peer, const std::wstring& request, const std::wstring& reply)
{
    peer.ClearReceive();
    peer.WriteRequest(request);
    peer.WriteReply(reply);
}

// A companion that answers the next menu request the moment it sees it in the
// send section, polling every millisecond.
class PromptCompanion
{
  public:
    PromptCompanion(PeerSections& sections, std::wstring replyText)
        : peer(sections), reply(std::move(replyText)), thread([this] { Run(); })
    {
    }
    ~PromptCompanion()
    {
        stop.store(true);
        thread.join();
    }
    void Arm() { armed.store(true); }
    // The last menu request answered.
    std::wstring Answered() const
    {
        std::lock_guard<std::mutex> lock(answeredLock);
        return answered;
    }

  private:
    void Run()
    {
        while (!stop.load())
        {
            if (armed.load() && peer.ReceiveUnits()[0] == L'\0')
            {
                const std::wstring request = peer.Request();
                if (request.find(L"<Command>GetMenu</Command>") != std::wstring::npos)
                {
                    {
                        std::lock_guard<std::mutex> lock(answeredLock);
                        answered = request;
                    }
                    peer.WriteReply(reply);
                    armed.store(false);
                }
            }
            Sleep(1);
        }
    }

    PeerSections& peer;
    const std::wstring reply;
    mutable std::mutex answeredLock;
    std::wstring answered;
    std::atomic<bool> armed{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A companion that writes the cycle's update reply the moment the handler has
// taken the first reply (the receive section cleared, the menu request gone
// from the send section), so that the update thread, which looks once as it
// starts, finds it there without a 100 ms poll. It spins on the sections and
// signals as a companion that signals does: every text of the send section
// seen, every update written.
class EagerCompanion
{
  public:
    EagerCompanion(PeerSections& sections, DWORD companionProcessId)
        : peer(sections), signals(companionProcessId), thread([this] { Run(); })
    {
    }
    ~EagerCompanion()
    {
        stop.store(true);
        thread.join();
    }
    // The next update to write; call with the first reply already in place.
    void Arm(const std::wstring* armed) { update.store(armed); }

  private:
    void Run()
    {
        unsigned spins = 0;
        while (!stop.load())
        {
            signals.SeeSend();
            const std::wstring* pending = update.load();
            if (pending != nullptr && peer.ReceiveUnits()[0] == L'\0' &&
                peer.Request().find(L"<Command>GetMenu</Command>") == std::wstring::npos)
            {
                peer.WriteReply(*pending);
                update.store(nullptr);
                signals.SayReplyWritten();
            }
            if (++spins % 64 == 0)
                Sleep(0);
        }
    }

    PeerSections& peer;
    CompanionSignals signals;
    std::atomic<const std::wstring*> update{nullptr};
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct CycleTally
{
    unsigned built = 0;
    unsigned updated = 0;
    unsigned invoked = 0;
    unsigned unloadAgreed = 0;
    unsigned failures = 0;
};

// Waits, spinning, until the update thread has shown caption on the entry;
// false after timeoutMs.
bool WaitForCaption(HMENU menu, UINT commandId, const std::wstring& caption, double timeoutMs)
{
    return WaitUntil(
        [&] {
            wchar_t shown[64] = {};
            return GetMenuStringW(menu, commandId, shown, 64, MF_BYCOMMAND) > 0 && caption == shown;
        },
        static_cast<DWORD>(timeoutMs) + 1, 0);
}

void RunCycle(const InstalledServer& server, PeerSections& peer, EagerCompanion& companion,
              unsigned index, const std::wstring& request, const BenchReply& menuReply,
              const BenchReply updates[2], CycleTally& tally)
{
    const unsigned variant = index % 2;
    const unsigned watched = GroupedEntryOffset(CyclePerGroup, CycleExtra, 0, 0);

    PlaceLateAnswer(peer, request, menuReply.text);
    companion.Arm(&updates[variant].text);

    ComPtr<IContextMenu> handler = server.NewHandlerThroughCom();
    if (!handler)
    {
        ++tally.failures;
        companion.Arm(nullptr);
        return;
    }
    UniqueMenu menu = NewHostMenu();
    const HRESULT result = Query(handler.Get(), menu.Get());
    if (SUCCEEDED(result) && HRESULT_CODE(result) == static_cast<int>(menuReply.elements))
        ++tally.built;
    if (Invoke(handler.Get(), watched) == S_OK)
        ++tally.invoked;

    // The update thread applies the companion's update to the open menu.
    if (WaitForCaption(menu.Get(), FirstCommandId + watched, GroupedUpdateCaption(watched, variant),
                       1000))
        ++tally.updated;
    companion.Arm(nullptr);

    handler.Reset();
    if (server.CanUnloadNow() == S_OK)
        ++tally.unloadAgreed;
}

// Right-clicks answered by a prompt companion, each timed from the call into
// QueryContextMenu to its return. before runs ahead of each (off the clock),
// after behind it once the handler is released; either can fail the round.
struct RightClickSeries
{
    std::vector<double> samples;
    unsigned wrong = 0;
    std::wstring request; // the last menu request answered
};

RightClickSeries TimeRightClicks(const InstalledServer& server, PeerSections& peer,
                                 const BenchReply& reply, int rounds,
                                 const std::function<bool()>& before,
                                 const std::function<bool()>& after)
{
    RightClickSeries series;
    PromptCompanion companion(peer, reply.text);
    peer.ClearReceive();
    for (int round = 0; round < LatencyWarmUpRounds + rounds; ++round)
    {
        if (before && !before())
        {
            ++series.wrong;
            continue;
        }
        ComPtr<IContextMenu> handler = server.NewHandlerThroughCom();
        if (!handler)
        {
            ++series.wrong;
            continue;
        }
        UniqueMenu menu = NewHostMenu();
        companion.Arm();
        const double start = NowMs();
        const HRESULT result = Query(handler.Get(), menu.Get());
        const double elapsed = NowMs() - start;
        // Releasing the handler ends its update thread (off the clock).
        handler.Reset();
        const bool cleanedUp = !after || after();
        if (FAILED(result) || HRESULT_CODE(result) != static_cast<int>(reply.elements) ||
            !cleanedUp)
            ++series.wrong;
        else if (round >= LatencyWarmUpRounds)
            series.samples.push_back(elapsed);
    }
    series.request = companion.Answered();
    return series;
}

double TimeCompanionSearch()
{
    const double start = NowMs();
    IsCompanionRunning();
    return NowMs() - start;
}

// What the search cost a process when it read every process's module list:
// the module test alone on every listed process, timed once. The search now
// runs it only on a process the listing names as the companion.
double TimeModuleTestPerProcess()
{
    const std::vector<DWORD> ids = RunningProcessIds();
    const double start = NowMs();
    for (DWORD id : ids)
    {
        UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
        HMODULE first = nullptr;
        DWORD needed = 0;
        wchar_t name[256] = {};
        if (process && EnumProcessModules(process.Get(), &first, sizeof(first), &needed) &&
            first != nullptr)
            GetModuleBaseNameW(process.Get(), first, name, 255);
    }
    return (NowMs() - start) / std::max<size_t>(1, ids.size());
}

double TimeProcessList()
{
    const double start = NowMs();
    RunningProcessIds();
    return NowMs() - start;
}

// Where in the listed processes the companion stands (1 for the first), 0
// when it is not listed.
size_t ListPosition(DWORD processId)
{
    const std::vector<DWORD> ids = RunningProcessIds();
    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (ids[i] == processId)
            return i + 1;
    }
    return 0;
}

BenchRow CrowdFailureRow(const ProcessCrowd& crowd, size_t size)
{
    BenchRow row;
    row.benchmark = Format("Right-click, %zu idle processes", size);
    row.goal = "the idle processes start";
    row.measured = Format("%zu of %zu run", crowd.Running(), size);
    row.note = Format("a start failed every try; %u starts tried again in all: %s",
                      crowd.RetriedStarts(), crowd.Failures().c_str());
    return row;
}

enum class CompanionCase
{
    LastSeen,
    NewIdentifier,
    Absent
};
} // namespace

std::wstring CaptureMenuRequest(const InstalledServer& server, PeerSections& peer)
{
    const BenchReply reply = GroupedMenuReply(CycleGroups, CyclePerGroup, CycleExtra);
    return TimeRightClicks(server, peer, reply, 1, nullptr, nullptr).request;
}

BenchRow MeasureRightClickLatency(const InstalledServer& server, PeerSections& peer)
{
    BenchRow row;
    row.benchmark = "Right-click latency";
    row.goal = "median <= 1.05 x the 100 ms reply poll";
    const BenchReply reply = GroupedMenuReply(CycleGroups, CyclePerGroup, CycleExtra);

    const RightClickSeries series =
        TimeRightClicks(server, peer, reply, LatencyRounds, nullptr, nullptr);
    const std::vector<double>& samples = series.samples;
    const unsigned wrong = series.wrong;

    // Where the time above the floor goes: the right-click's own work, timed
    // with the reply already in place, and within it the search for the
    // companion among the running processes, which every right-click makes.
    std::vector<double> ownWork, searches;
    for (int round = 0; round < LatencyWarmUpRounds + LatencyRounds; ++round)
    {
        ComPtr<IContextMenu> handler = server.NewHandlerThroughCom();
        if (!handler)
            continue;
        UniqueMenu menu = NewHostMenu();
        PlaceLateAnswer(peer, series.request, reply.text);
        const double start = NowMs();
        Query(handler.Get(), menu.Get());
        const double elapsed = NowMs() - start;
        handler.Reset();
        const double search = TimeCompanionSearch();
        if (round < LatencyWarmUpRounds)
            continue;
        ownWork.push_back(elapsed);
        searches.push_back(search);
    }
    const size_t processes = RunningProcessIds().size();
    const SampleSummary own = Summarize(ownWork);
    const SampleSummary search = Summarize(searches);

    const SampleSummary latency = Summarize(samples);
    const double ratio = latency.median / ReplyPollMs;
    row.measured =
        Format("%.2f ms median (min %.2f, p90 %.2f, max %.2f; %zu right-clicks)", latency.median,
               latency.minimum, latency.p90, latency.maximum, latency.count);
    row.ratio = Format("%.3f", ratio);
    row.met = wrong == 0 && latency.count > 0 && ratio <= 1.05;
    row.note = "through CoCreateInstance of the registered class; the floor is the one 100 ms "
               "sleep before the handler's second look at the receive section";
    row.note += Format(". Above the floor: the right-click's own work, timed with the reply "
                       "already in place, takes %.2f ms (median), %.2f ms of it the search for "
                       "the companion among the %zu running processes",
                       own.median, search.median, processes);
    if (wrong != 0)
        row.note += Format("; %u right-clicks did not build the companion's menu", wrong);
    return row;
}

std::vector<BenchRow> MeasureRightClickScaling(InstalledServer& server, PeerSections& peer)
{
    static constexpr size_t CrowdSizes[] = {10, 100, 300};
    const BenchReply reply = GroupedMenuReply(CycleGroups, CyclePerGroup, CycleExtra);
    ProcessCrowd crowd(server.Folder());

    std::vector<BenchRow> rows;
    double smallestMedian[3] = {};
    for (size_t size : CrowdSizes)
    {
        if (!crowd.GrowTo(size))
        {
            rows.push_back(CrowdFailureRow(crowd, size));
            return rows;
        }
        const double growthMs = crowd.LastGrowthMs();
        const double moduleTestMs = TimeModuleTestPerProcess();
        std::vector<double> listings;
        for (int i = 0; i < 5; ++i)
            listings.push_back(TimeProcessList());
        const double listingMs = Summarize(listings).median;

        for (CompanionCase which :
             {CompanionCase::LastSeen, CompanionCase::NewIdentifier, CompanionCase::Absent})
        {
            std::vector<double> searches;
            size_t positionTotal = 0;
            unsigned positions = 0;
            unsigned started = 0;
            std::function<bool()> before, after;
            const char* caseName = "";
            switch (which)
            {
            case CompanionCase::LastSeen:
                caseName = "companion where last seen";
                after = [&] {
                    searches.push_back(TimeCompanionSearch());
                    return true;
                };
                break;
            case CompanionCase::NewIdentifier:
                caseName = "companion under a new process identifier";
                before = [&] {
                    if (!server.ReplaceCompanion())
                        return false;
                    positionTotal += ListPosition(server.CompanionProcessId());
                    ++positions;
                    return true;
                };
                after = [&] {
                    // This process's own search remembers the companion
                    // replaced before the click, just as the handler did.
                    searches.push_back(TimeCompanionSearch());
                    return true;
                };
                break;
            case CompanionCase::Absent:
                caseName = "no companion (searched, then started)";
                server.StopCompanion();
                after = [&] {
                    // The handler started one from the installed copy.
                    const unsigned stopped = server.StopStartedCompanions();
                    started += stopped;
                    searches.push_back(TimeCompanionSearch());
                    return stopped == 1;
                };
                break;
            }
            // Every one of the crowd runs while its rows are timed.
            if (!crowd.GrowTo(size))
            {
                rows.push_back(CrowdFailureRow(crowd, size));
                return rows;
            }
            RightClickSeries series =
                TimeRightClicks(server, peer, reply, ScalingRounds, before, after);
            const size_t stillRunning = crowd.Running();
            if (which == CompanionCase::Absent && !server.RestartCompanion())
                ++series.wrong;

            const size_t listed = RunningProcessIds().size();
            const SampleSummary latency = Summarize(series.samples);
            const SampleSummary search = Summarize(searches);
            // After the companion moved, no search can do with less than one
            // process listing, so the floor is the poll plus the listing, as
            // timed beside the row.
            const bool floorHasListing = which == CompanionCase::NewIdentifier;
            const double floorMs = ReplyPollMs + (floorHasListing ? listingMs : 0.0);
            const double ratio = latency.median / floorMs;
            const int caseIndex = static_cast<int>(which);
            if (size == CrowdSizes[0])
                smallestMedian[caseIndex] = latency.median;

            BenchRow row;
            row.benchmark = Format("Right-click, %zu idle processes: %s", size, caseName);
            const bool goalApplies = which != CompanionCase::Absent;
            const double limit = floorHasListing ? 1.05 : 1.10;
            row.goal = goalApplies
                           ? (size == CrowdSizes[2]
                                  ? Format(floorHasListing
                                               ? "median <= %.2f x (the 100 ms poll + one listing)"
                                               : "median <= %.2f x the 100 ms poll",
                                           limit)
                                  : std::string("reported (goal at 300)"))
                           : "reported";
            row.measured = Format("%.2f ms median, p90 %.2f; search %.3f ms over %zu processes "
                                  "(the listing alone %.3f ms), %.1f us a process",
                                  latency.median, latency.p90, search.median, listed, listingMs,
                                  1000.0 * search.median / std::max<size_t>(1, listed));
            row.ratio = Format("%.3f", ratio);
            row.met = series.wrong == 0 && latency.count > 0 && stillRunning == size &&
                      (!goalApplies || size != CrowdSizes[2] || ratio <= limit);
            row.note = Format("%zu right-clicks; the listing is one NtQuerySystemInformation "
                              "call with every image name (ProcessListing); the module test "
                              "alone, which only a process of the companion's name now gets, "
                              "costs %.1f us a process",
                              latency.count, 1000.0 * moduleTestMs);
            if (which == CompanionCase::NewIdentifier && positions != 0)
                row.note += Format("; the new companion stands at position %.0f of the %zu "
                                   "listed processes on average",
                                   static_cast<double>(positionTotal) / positions, listed);
            if (which == CompanionCase::Absent)
                row.note += Format("; the handler started the companion %u times (each stopped "
                                   "again off the clock)",
                                   started);
            if (size != CrowdSizes[0])
                row.note += Format("; %+.1f us of latency per idle process added since the "
                                   "%zu-process row",
                                   1000.0 * (latency.median - smallestMedian[caseIndex]) /
                                       static_cast<double>(size - CrowdSizes[0]),
                                   CrowdSizes[0]);
            if (which == CompanionCase::LastSeen)
                row.note += Format("; the crowd grew to %zu in %.1f s", size, growthMs / 1000.0);
            if (crowd.RetriedStarts() != 0 || crowd.Replaced() != 0)
                row.note +=
                    Format("; so far %u starts of the crowd tried again and %u of its "
                           "processes found ended and replaced (%s)",
                           crowd.RetriedStarts(), crowd.Replaced(), crowd.Failures().c_str());
            if (stillRunning != size)
                row.note += Format("; only %zu of the %zu idle processes ran at the end",
                                   stillRunning, size);
            if (series.wrong != 0)
                row.note += Format("; %u right-clicks went wrong", series.wrong);
            rows.push_back(row);
        }
    }
    return rows;
}

std::vector<BenchRow> MeasureResourceGrowth(const InstalledServer& server, PeerSections& peer,
                                            unsigned warmUpCycles, unsigned cycles)
{
    const BenchReply menuReply = GroupedMenuReply(CycleGroups, CyclePerGroup, CycleExtra);
    const BenchReply updates[2] = {
        GroupedUpdateReply(CycleGroups, CyclePerGroup, CycleExtra, 2, 0),
        GroupedUpdateReply(CycleGroups, CyclePerGroup, CycleExtra, 2, 1)};

    const std::wstring request = CaptureMenuRequest(server, peer);
    CycleTally warmUp, measured;
    ResourceSample before, middle, after;
    double cycleMs = 0;
    {
        EagerCompanion companion(peer, server.CompanionProcessId());
        for (unsigned i = 0; i < warmUpCycles; ++i)
            RunCycle(server, peer, companion, i, request, menuReply, updates, warmUp);
        before = SampleResources();
        const double start = NowMs();
        for (unsigned i = 0; i < cycles; ++i)
        {
            RunCycle(server, peer, companion, i, request, menuReply, updates, measured);
            if (i + 1 == cycles / 2)
                middle = SampleResources();
        }
        cycleMs = (NowMs() - start) / (cycles != 0 ? cycles : 1);
        after = SampleResources();
    }
    const ResourceSources sources = ResourceSourcesInUse();

    const std::string name = Format("Resource growth, %u cycles", cycles);
    const std::string tally =
        Format("%u built, %u updates applied, %u invoked, %u unload queries agreed, %u failed",
               measured.built, measured.updated, measured.invoked, measured.unloadAgreed,
               measured.failures);
    const bool allRan = measured.built == cycles && measured.updated == cycles &&
                        measured.invoked == cycles && measured.failures == 0;

    std::vector<BenchRow> rows;
    auto growthRow = [&](const char* figure, long long was, long long half, long long now,
                         long long allowed, const std::string& source, const char* unit) {
        BenchRow row;
        row.benchmark = name + ": " + figure;
        row.goal = allowed == 0 ? "no growth" : Format("no growth (< %lld %s)", allowed, unit);
        row.measured = Format("%lld -> %lld -> %lld %s (%+lld)", was, half, now, unit, now - was);
        row.met = allRan && now - was <= allowed;
        row.note = "after " + std::to_string(warmUpCycles) +
                   " warm-up cycles, at half time, "
                   "at the end; " +
                   source;
        return row;
    };
    rows.push_back(growthRow("handles", before.handles, middle.handles, after.handles, 0,
                             sources.handles, ""));
    rows.push_back(growthRow("USER objects", before.userObjects, middle.userObjects,
                             after.userObjects, 0, sources.userObjects, ""));
    rows.push_back(growthRow("private bytes", static_cast<long long>(before.privateBytes) / 1024,
                             static_cast<long long>(middle.privateBytes) / 1024,
                             static_cast<long long>(after.privateBytes) / 1024, 64,
                             sources.privateBytes, "KB"));
    rows.push_back(growthRow("heap bytes in use", static_cast<long long>(before.heapBytes),
                             static_cast<long long>(middle.heapBytes),
                             static_cast<long long>(after.heapBytes), HeapSlackBytes,
                             "busy blocks of every heap (HeapWalk)", "bytes"));
    rows.front().note +=
        Format("; each cycle places the reply, with its request already in the send section, "
               "before the right-click, and the companion writes the update the "
               "moment the first reply is taken; the command goes out before the update "
               "lands; the companion signals as the kit does (every text of the send section "
               "seen, every update written); %.1f ms a cycle; threads %zu -> %zu; ",
               cycleMs, before.threads, after.threads) +
        tally;
    return rows;
}
