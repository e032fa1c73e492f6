#include "RightClickBenchmarks.h"

#include "BenchReplies.h"
#include "ResourceMeter.h"
#include "Timing.h"

#include "link/CompanionLink.h"

#include <windows.h>
#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace
{
constexpr UINT FirstCommandId = 100;
constexpr UINT LastCommandId = 0x7FFF;
constexpr double ReplyPollMs = 100.0;
constexpr int LatencyWarmUpRounds = 3;
constexpr int LatencyRounds = 40;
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

// A companion that answers the next menu request the moment it sees it in the
// send section, polling every millisecond.
class PromptCompanion
{
  public:
    PromptCompanion(PeerSections& peer, std::wstring reply)
        : peer_(peer), reply_(std::move(reply)), thread_([this] { Run(); })
    {
    }
    ~PromptCompanion()
    {
        stop_.store(true);
        thread_.join();
    }
    void Arm() { armed_.store(true); }

  private:
    void Run()
    {
        while (!stop_.load())
        {
            if (armed_.load() && peer_.ReceiveUnits()[0] == L'\0' &&
                peer_.Request().find(L"<Command>GetMenu</Command>") != std::wstring::npos)
            {
                peer_.WriteReply(reply_);
                armed_.store(false);
            }
            Sleep(1);
        }
    }

    PeerSections& peer_;
    const std::wstring reply_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A companion that writes the cycle's update reply the moment the handler has
// taken the first reply (the receive section cleared, the menu request gone
// from the send section), so that the update thread, which looks once as it
// starts, finds it there without a 100 ms poll. It spins on the sections.
class EagerCompanion
{
  public:
    explicit EagerCompanion(PeerSections& peer) : peer_(peer), thread_([this] { Run(); }) {}
    ~EagerCompanion()
    {
        stop_.store(true);
        thread_.join();
    }
    // The next update to write; call with the first reply already in place.
    void Arm(const std::wstring* update) { update_.store(update); }

  private:
    void Run()
    {
        unsigned spins = 0;
        while (!stop_.load())
        {
            const std::wstring* update = update_.load();
            if (update != nullptr && peer_.ReceiveUnits()[0] == L'\0' &&
                peer_.Request().find(L"<Command>GetMenu</Command>") == std::wstring::npos)
            {
                peer_.WriteReply(*update);
                update_.store(nullptr);
            }
            if (++spins % 64 == 0)
                Sleep(0);
        }
    }

    PeerSections& peer_;
    std::atomic<const std::wstring*> update_{nullptr};
    std::atomic<bool> stop_{false};
    std::thread thread_;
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
    const double deadline = NowMs() + timeoutMs;
    wchar_t shown[64] = {};
    do
    {
        if (GetMenuStringW(menu, commandId, shown, 64, MF_BYCOMMAND) > 0 && caption == shown)
            return true;
        Sleep(0);
    } while (NowMs() < deadline);
    return false;
}

void RunCycle(const InstalledServer& server, PeerSections& peer, EagerCompanion& companion,
              unsigned index, const BenchReply& menuReply, const BenchReply updates[2],
              CycleTally& tally)
{
    const unsigned variant = index % 2;
    const unsigned watched = GroupedEntryOffset(CyclePerGroup, CycleExtra, 0, 0);

    // The reply is in place before the request: the handler takes a reply
    // already in the section as the answer, on its first look.
    peer.ClearReceive();
    peer.WriteReply(menuReply.text);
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
} // namespace

BenchRow MeasureRightClickLatency(const InstalledServer& server, PeerSections& peer)
{
    BenchRow row;
    row.benchmark = "Right-click latency";
    row.goal = "median <= 1.05 x the 100 ms reply poll";
    const BenchReply reply = GroupedMenuReply(CycleGroups, CyclePerGroup, CycleExtra);

    std::vector<double> samples;
    unsigned wrong = 0;
    {
        PromptCompanion companion(peer, reply.text);
        peer.ClearReceive();
        for (int round = 0; round < LatencyWarmUpRounds + LatencyRounds; ++round)
        {
            ComPtr<IContextMenu> handler = server.NewHandlerThroughCom();
            if (!handler)
            {
                ++wrong;
                continue;
            }
            UniqueMenu menu = NewHostMenu();
            companion.Arm();
            const double start = NowMs();
            const HRESULT result = Query(handler.Get(), menu.Get());
            const double elapsed = NowMs() - start;
            if (FAILED(result) || HRESULT_CODE(result) != static_cast<int>(reply.elements))
                ++wrong;
            else if (round >= LatencyWarmUpRounds)
                samples.push_back(elapsed);
            // Releasing the handler ends its update thread (off the clock).
            handler.Reset();
        }
    }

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
        peer.ClearReceive();
        peer.WriteReply(reply.text);
        const double start = NowMs();
        Query(handler.Get(), menu.Get());
        const double elapsed = NowMs() - start;
        handler.Reset();
        const double searchStart = NowMs();
        IsCompanionRunning();
        const double search = NowMs() - searchStart;
        if (round < LatencyWarmUpRounds)
            continue;
        ownWork.push_back(elapsed);
        searches.push_back(search);
    }
    DWORD processIds[1024] = {};
    DWORD bytes = 0;
    EnumProcesses(processIds, sizeof(processIds), &bytes);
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
                       "the companion among the %lu running processes (psapi, opening each "
                       "process and reading its module list)",
                       own.median, search.median, bytes / sizeof(DWORD));
    if (!row.met)
        row.note += Format("; under Wine each process costs about %.1f ms to look at, so the "
                           "search alone is %.0f%% of the floor",
                           search.median / std::max<double>(1.0, bytes / sizeof(DWORD)),
                           100.0 * search.median / ReplyPollMs);
    if (wrong != 0)
        row.note += Format("; %u right-clicks did not build the companion's menu", wrong);
    return row;
}

std::vector<BenchRow> MeasureResourceGrowth(const InstalledServer& server, PeerSections& peer,
                                            unsigned warmUpCycles, unsigned cycles)
{
    const BenchReply menuReply = GroupedMenuReply(CycleGroups, CyclePerGroup, CycleExtra);
    const BenchReply updates[2] = {
        GroupedUpdateReply(CycleGroups, CyclePerGroup, CycleExtra, 2, 0),
        GroupedUpdateReply(CycleGroups, CyclePerGroup, CycleExtra, 2, 1)};

    CycleTally warmUp, measured;
    ResourceSample before, middle, after;
    double cycleMs = 0;
    {
        EagerCompanion companion(peer);
        for (unsigned i = 0; i < warmUpCycles; ++i)
            RunCycle(server, peer, companion, i, menuReply, updates, warmUp);
        before = SampleResources();
        const double start = NowMs();
        for (unsigned i = 0; i < cycles; ++i)
        {
            RunCycle(server, peer, companion, i, menuReply, updates, measured);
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
        Format("; each cycle uses a pre-placed reply, and the companion writes the update the "
               "moment the first reply is taken; the command goes out before the update "
               "lands; %.1f ms a cycle; threads %zu -> %zu; ",
               cycleMs, before.threads, after.threads) +
        tally;
    return rows;
}
