#include "KitFastPathBenchmarks.h"

#include "KitProbe.h"
#include "Timing.h"
#include "identifiers/Identifiers.h"
#include "platform/SharedSection.h"
#include "support/HandlerRegistration.h"
#include "support/TestPaths.h"
#include "tools/ShellItems.h"

#include <windows.h>
#include <shobjidl.h>

#include <cwchar>
#include <string>
#include <vector>

namespace
{
constexpr double OldFloorMs = 100.0;
// Every goal: at most a tenth of the looks' 100 ms.
constexpr double GoalRatio = 0.10;
constexpr int WarmUpRounds = 3;
constexpr int Rounds = 40;
constexpr UINT FirstCommandId = 100;
constexpr UINT LastCommandId = 0x7FFF;
// Far above what any row's goal allows: only a round that has gone wrong
// takes this long.
constexpr DWORD RoundLimitMs = 3000;
constexpr DWORD StartLimitMs = 10000;
// Between two rounds, so that each finds the update thread and the kit
// waiting again: 20 ms and a share of 100 ms that changes from round to
// round, so that no round keeps the same place between two of the looks a
// party that does not signal makes (every 100 ms).
DWORD PauseMs(int round)
{
    return 20 + static_cast<DWORD>(round * 37 % 100);
}

std::string Utf8(const std::wstring& text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(),
                            bytes, nullptr, nullptr);
    return narrow;
}

double TicksToMs(LONG64 ticks)
{
    static const double ticksPerMs = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart) / 1000.0;
    }();
    return static_cast<double>(ticks) / ticksPerMs;
}

// The probe companion, copied into a folder of its own under the companion's
// file name and started with this process as its parent; it ends when this
// process tells it to by ending its parent's wait, here by terminating it
// once the rows are done.
class ProbeCompanion
{
  public:
    ProbeCompanion()
        : dir(MakeScratchDir(L"bench-kit-probe")), section(KitProbeSectionName, sizeof(KitProbe)),
          post(CreateEventW(nullptr, FALSE, FALSE, KitProbePostEventName)),
          commanded(CreateEventW(nullptr, FALSE, FALSE, KitProbeCommandEventName))
    {
        if (!section || !post || !commanded)
            return;
        ZeroMemory(section.As<KitProbe>(), sizeof(KitProbe));
        const std::wstring program = dir + L"RaVedozud.exe";
        if (!CopyFileW((BinDir() + L"kit_probe_companion.exe").c_str(), program.c_str(), FALSE))
            return;
        std::wstring line =
            L"\"" + program + L"\" --parent " + std::to_wstring(GetCurrentProcessId());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(),
                            &startup, &started))
            return;
        CloseHandle(started.hThread);
        process.Reset(started.hProcess);
        const double start = NowMs();
        while (!Serving() && NowMs() - start < StartLimitMs &&
               WaitForSingleObject(process.Get(), 10) == WAIT_TIMEOUT)
        {
        }
    }
    ~ProbeCompanion()
    {
        if (!process)
            return;
        TerminateProcess(process.Get(), 0);
        WaitForSingleObject(process.Get(), 5000);
    }
    ProbeCompanion(const ProbeCompanion&) = delete;
    ProbeCompanion& operator=(const ProbeCompanion&) = delete;

    bool Serving() const
    {
        return section && InterlockedCompareExchange(&section.As<KitProbe>()->serving, 0, 0) == 1;
    }
    KitProbe& Shared() const { return *section.As<KitProbe>(); }
    // Asks for the update of serial; the program posts it at once.
    void Post(LONG serial)
    {
        InterlockedExchange(&Shared().postSerial, serial);
        SetEvent(post.Get());
    }
    HANDLE CommandEvent() const { return commanded.Get(); }

  private:
    std::wstring dir;
    SharedSection section;
    UniqueHandle post;
    UniqueHandle commanded;
    UniqueHandle process;
};

UniqueMenu NewHostMenu()
{
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
    return menu;
}

// The identifier of the entry captioned caption anywhere in menu; 0 when
// none is.
UINT FindEntry(HMENU menu, const wchar_t* caption)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i)
    {
        if (HMENU below = GetSubMenu(menu, i))
        {
            if (const UINT found = FindEntry(below, caption))
                return found;
            continue;
        }
        wchar_t shown[64] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), shown, 64, MF_BYPOSITION);
        if (wcscmp(shown, caption) == 0)
            return GetMenuItemID(menu, i);
    }
    return 0;
}

bool Shows(HMENU menu, UINT id, const wchar_t* caption)
{
    wchar_t shown[64] = {};
    return GetMenuStringW(menu, id, shown, 64, MF_BYCOMMAND) > 0 && wcscmp(shown, caption) == 0;
}

BenchRow FastRow(const char* name, const char* what, const std::vector<double>& samples,
                 unsigned wrong)
{
    BenchRow row;
    row.benchmark = name;
    row.goal = "median <= 10 ms (0.1 x the 100 ms look)";
    const SampleSummary summary = Summarize(samples);
    const double ratio = summary.median / OldFloorMs;
    row.measured = Format("%.2f ms median (min %.2f, p90 %.2f, max %.2f; %zu %s)", summary.median,
                          summary.minimum, summary.p90, summary.maximum, summary.count, what);
    row.ratio = Format("%.3f", ratio);
    row.met = wrong == 0 && summary.count > 0 && ratio <= GoalRatio;
    if (wrong != 0)
        row.note = Format("%u rounds went wrong", wrong);
    return row;
}

BenchRow UpdateRow(const InstalledServer& server, ProbeCompanion& probe)
{
    const char* name = "Live update through the kit: shown in the host's menu after the "
                       "program posts it";
    std::vector<double> samples;
    unsigned wrong = 0;
    ComPtr<IContextMenu> handler = server.NewHandlerThroughCom();
    UniqueMenu menu = NewHostMenu();
    wchar_t caption[32];
    swprintf(caption, 32, KitProbeLiveCaptionFormat, 0L);
    const HRESULT built = handler ? handler->QueryContextMenu(menu.Get(), 0, FirstCommandId,
                                                              LastCommandId, CMF_EXPLORE)
                                  : E_FAIL;
    const UINT live = SUCCEEDED(built) ? FindEntry(menu.Get(), caption) : 0;
    if (live == 0)
    {
        BenchRow row = FastRow(name, "updates", samples, 1);
        row.note = "the probe companion's menu was not built";
        return row;
    }
    LONG serial = 0;
    for (int round = 0; round < WarmUpRounds + Rounds; ++round)
    {
        Sleep(PauseMs(round));
        ++serial;
        swprintf(caption, 32, KitProbeLiveCaptionFormat, static_cast<long>(serial));
        probe.Post(serial);
        const double asked = NowMs();
        bool shown = false;
        while (!(shown = Shows(menu.Get(), live, caption)) && NowMs() - asked < RoundLimitMs)
        {
        }
        const double seen = NowMs();
        KitProbe& shared = probe.Shared();
        if (!shown || InterlockedCompareExchange(&shared.postedSerial, 0, 0) != serial)
        {
            ++wrong;
            continue;
        }
        if (round >= WarmUpRounds)
            samples.push_back(seen -
                              TicksToMs(InterlockedCompareExchange64(&shared.postedTicks, 0, 0)));
    }
    handler.Reset();
    BenchRow row = FastRow(name, "updates, one open menu", samples, wrong);
    row.note += (row.note.empty() ? "" : "; ") +
                Format("from the program's call of RvKitUpdateEntry to the caption in the "
                       "host's menu, read by this process spinning on it; before, the update "
                       "thread looked every 100 ms; %ld posts refused",
                       static_cast<long>(probe.Shared().refusedPosts));
    return row;
}

BenchRow CommandRow(const InstalledServer& server, ProbeCompanion& probe)
{
    std::vector<double> samples, invokeTimes;
    unsigned wrong = 0;
    for (int round = 0; round < WarmUpRounds + Rounds; ++round)
    {
        Sleep(PauseMs(round));
        ComPtr<IContextMenu> handler = server.NewHandlerThroughCom();
        UniqueMenu menu = NewHostMenu();
        const HRESULT built = handler ? handler->QueryContextMenu(menu.Get(), 0, FirstCommandId,
                                                                  LastCommandId, CMF_EXPLORE)
                                      : E_FAIL;
        const UINT run = SUCCEEDED(built) ? FindEntry(menu.Get(), KitProbeCommandCaption) : 0;
        if (run == 0)
        {
            ++wrong;
            continue;
        }
        KitProbe& shared = probe.Shared();
        const LONG before = InterlockedCompareExchange(&shared.commands, 0, 0);
        ResetEvent(probe.CommandEvent());
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof(info);
        info.lpVerb = MAKEINTRESOURCEA(run - FirstCommandId);
        info.nShow = SW_SHOWNORMAL;
        const double invoking = NowMs();
        const HRESULT invoked = handler->InvokeCommand(&info);
        const double returned = NowMs();
        if (round >= WarmUpRounds)
            invokeTimes.push_back(returned - invoking);
        const bool called =
            invoked == S_OK &&
            WaitForSingleObject(probe.CommandEvent(), RoundLimitMs) == WAIT_OBJECT_0 &&
            InterlockedCompareExchange(&shared.commands, 0, 0) == before + 1 &&
            InterlockedCompareExchange64(&shared.commandTag, 0, 0) ==
                static_cast<LONG64>(KitProbeCommandTag);
        if (!called)
            ++wrong;
        else if (round >= WarmUpRounds)
            samples.push_back(TicksToMs(InterlockedCompareExchange64(&shared.commandTicks, 0, 0)) -
                              returned);
        handler.Reset();
    }
    BenchRow row = FastRow("Command through the kit: in the command callback after "
                           "InvokeCommand returns",
                           "commands", samples, wrong);
    row.note += (row.note.empty() ? "" : "; ") +
                Format("each on a menu of its own, right-clicked just before; InvokeCommand "
                       "itself took %.2f ms (median); before, the kit looked every 55 ms",
                       Summarize(invokeTimes).median);
    return row;
}

BenchRow GetStateRow(const InstalledServer& server)
{
    const char* name = "Windows 11 menu through the kit: GetState(TRUE)";
    std::vector<double> samples;
    unsigned wrong = 0;
    std::string firstWrong;
    std::wstring error;
    if (!RegisterCommandAt(server.DllPath()))
    {
        BenchRow row = FastRow(name, "calls", samples, 1);
        row.note = "the command's class could not be registered";
        return row;
    }
    ComPtr<IShellItemArray> items = ShellItems({server.SamplePath()}, error);
    for (int round = 0; items && round < WarmUpRounds + Rounds; ++round)
    {
        Sleep(PauseMs(round));
        ComPtr<IExplorerCommand> command;
        if (FAILED(CoCreateInstance(CLSID_LumoExplorerCommand, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IExplorerCommand, command.PutVoid())))
        {
            ++wrong;
            continue;
        }
        EXPCMDSTATE state = ECS_HIDDEN;
        const HRESULT quick = command->GetState(items.Get(), FALSE, &state);
        const double start = NowMs();
        const HRESULT slow = command->GetState(items.Get(), TRUE, &state);
        const double elapsed = NowMs() - start;
        if (quick != E_PENDING || slow != S_OK || state != ECS_ENABLED)
        {
            if (wrong++ == 0)
                firstWrong = Format("round %d: the quick call 0x%08lX, the slow one 0x%08lX, "
                                    "state %d",
                                    round, static_cast<unsigned long>(quick),
                                    static_cast<unsigned long>(slow), static_cast<int>(state));
        }
        else if (round >= WarmUpRounds)
            samples.push_back(elapsed);
    }
    const bool hadItems = static_cast<bool>(items);
    items.Reset();
    UnregisterCommand();
    BenchRow row = FastRow(name, "calls", samples, hadItems ? wrong : wrong + 1);
    row.note += (row.note.empty() ? "" : "; ") +
                std::string("each on a command object of its own after the quick call "
                            "(E_PENDING), asking the companion's menu for the sample file");
    if (!firstWrong.empty())
        row.note += "; the first that went wrong: " + firstWrong;
    if (!error.empty())
        row.note += "; no shell items: " + Utf8(error);
    return row;
}
} // namespace

std::vector<BenchRow> MeasureKitFastPath(InstalledServer& server)
{
    std::vector<BenchRow> rows;
    server.StopCompanion();
    {
        ProbeCompanion probe;
        if (!probe.Serving())
        {
            BenchRow row;
            row.benchmark = "Kit: the probe companion";
            row.goal = "serves";
            row.measured = "kit_probe_companion does not serve";
            rows.push_back(row);
        }
        else
        {
            rows.push_back(UpdateRow(server, probe));
            rows.push_back(CommandRow(server, probe));
            rows.push_back(GetStateRow(server));
        }
    }
    server.RestartCompanion();
    return rows;
}
