#include "KitBenchmarks.h"

#include "Timing.h"
#include "kit/include/rivudezer_kit.h"
#include "link/CompanionLink.h"
#include "support/TestPaths.h"

#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <vector>

namespace
{
constexpr double ReplyPollMs = 100.0;
constexpr DWORD IdleMeasureMs = 20000;
constexpr DWORD SettleMs = 1000;
constexpr double LooksGoal = 11.0;
constexpr int WarmUpRounds = 3;
constexpr int Rounds = 40;
constexpr UINT FirstCommandId = 100;

void RVKIT_CALL BenchMenu(RvKitMenu* menu, const RvKitRequest*, void*)
{
    RvKitMenuSetTitle(menu, L"Corvane");
    RvKitMenuAddItem(menu, RVKIT_TOP, L"Open", RVKIT_ENTRY_ENABLED, 1, nullptr);
}

RvKitStatistics Statistics(RvKit* kit)
{
    RvKitStatistics statistics{};
    statistics.size = sizeof(statistics);
    RvKitGetStatistics(kit, &statistics);
    return statistics;
}

double ProcessCpuMs(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return -1;
    auto ms = [](const FILETIME& time) {
        ULARGE_INTEGER value;
        value.LowPart = time.dwLowDateTime;
        value.HighPart = time.dwHighDateTime;
        return static_cast<double>(value.QuadPart) / 10000.0;
    };
    return ms(kernel) + ms(user);
}

BenchRow IdleLooksRow(double& idleCpuMsPerMinute)
{
    BenchRow row;
    row.benchmark = "Kit: idle looks";
    row.goal = "<= 11 looks a second";
    RvKit* kit = nullptr;
    RvKitOptions options{};
    options.size = sizeof(options);
    options.onMenu = BenchMenu;
    if (RvKitCreate(&options, &kit) != RVKIT_OK || RvKitStart(kit) != RVKIT_OK)
    {
        row.measured = "the kit does not start";
        RvKitDestroy(kit);
        return row;
    }
    Sleep(SettleMs);
    const RvKitStatistics before = Statistics(kit);
    const double cpuBefore = ProcessCpuMs(GetCurrentProcess());
    const double start = NowMs();
    Sleep(IdleMeasureMs);
    const RvKitStatistics after = Statistics(kit);
    const double cpuAfter = ProcessCpuMs(GetCurrentProcess());
    const double seconds = (NowMs() - start) / 1000.0;
    RvKitDestroy(kit);
    idleCpuMsPerMinute = (cpuAfter - cpuBefore) * 60.0 / seconds;
    const uint32_t looks = after.looks - before.looks;
    const uint32_t wakeups = after.wakeups - before.wakeups;
    const double perSecond = looks / seconds;
    row.measured = Format("%.2f looks a second (%u looks in %.1f s, %u of them woken by a "
                          "signal; the kit in this process, nothing asking)",
                          perSecond, looks, seconds, wakeups);
    row.ratio = Format("%.2f", perSecond / LooksGoal);
    row.met = looks > 0 && perSecond <= LooksGoal && wakeups <= looks;
    row.note = "goal: no more wake-ups than looks";
    return row;
}

// The reference companion, copied into a folder of its own with a small
// static menu, started as the handler starts it and stopped through its own
// "--stop".
class KitCompanion
{
  public:
    KitCompanion() : dir(MakeScratchDir(L"bench-kit-companion"))
    {
        CopyFileW((BinDir() + L"RaVedozud.exe").c_str(), (dir + L"RaVedozud.exe").c_str(), FALSE);
        WriteTextFile(dir + L"RaVedozud.menu", L"title \"Corvane\"\nfiles *\n"
                                               L"item \"Copy path\" copy-path\nseparator\n"
                                               L"submenu \"More\"\nitem \"Copy it again\" "
                                               L"copy-path\nend\n");
        process = Start(L"");
    }
    ~KitCompanion()
    {
        if (!process)
            return;
        UniqueHandle stopper = Start(L" --stop");
        if (stopper)
            WaitForSingleObject(stopper.Get(), 15000);
        if (WaitForSingleObject(process.Get(), 5000) != WAIT_OBJECT_0)
            TerminateProcess(process.Get(), 1);
    }
    KitCompanion(const KitCompanion&) = delete;
    KitCompanion& operator=(const KitCompanion&) = delete;

    bool Running() const
    {
        return process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT &&
               ReadTextFile(dir + L"RaVedozud.log").find(L"started") != std::wstring::npos;
    }

  private:
    UniqueHandle Start(const wchar_t* arguments)
    {
        std::wstring line = L"\"" + dir + L"RaVedozud.exe\"" + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &started))
            return UniqueHandle();
        CloseHandle(started.hThread);
        return UniqueHandle(started.hProcess);
    }

    std::wstring dir;
    UniqueHandle process;
};

BenchRow IdleCpuRow(double msPerMinute)
{
    BenchRow row;
    row.benchmark = "Kit: processor time while idle";
    row.goal = "reported";
    row.measured = Format("%.1f ms a minute (kernel and user time of this whole process over the "
                          "idle looks' 20 s, the kit's thread the only one at work)",
                          msPerMinute);
    row.ratio = Format("%.5f", msPerMinute / 60000.0);
    row.met = msPerMinute >= 0;
    row.note = "the ratio is the share of one processor; Wine reports no times for another "
               "process, so the kit is timed in this one";
    if (msPerMinute == 0)
        row.note += "; 0 is less than one step of the times Wine reports (the 10 ms clock "
                    "tick) over the 20 s, that is under 30 ms a minute";
    return row;
}

BenchRow LatencyRow(const InstalledServer& server, int rounds, DWORD pauseMs, const char* name)
{
    BenchRow row;
    row.benchmark = name;
    row.goal = "median <= 10 ms (0.1 x the 100 ms reply poll); p90 reported";
    std::vector<double> samples, searches;
    unsigned wrong = 0;
    for (int round = 0; round < WarmUpRounds + rounds; ++round)
    {
        ComPtr<IContextMenu> handler = server.NewHandlerThroughCom();
        if (!handler)
        {
            ++wrong;
            continue;
        }
        UniqueMenu menu(CreatePopupMenu());
        AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
        const double start = NowMs();
        const HRESULT result =
            handler->QueryContextMenu(menu.Get(), 0, FirstCommandId, 0x7FFF, CMF_EXPLORE);
        const double elapsed = NowMs() - start;
        wchar_t caption[64] = {};
        GetMenuStringW(menu.Get(), FirstCommandId, caption, 64, MF_BYCOMMAND);
        // Releasing the handler ends its update thread; the companion sees
        // the acknowledgement before the next right-click.
        handler.Reset();
        const double searchStart = NowMs();
        IsCompanionRunning();
        const double search = NowMs() - searchStart;
        Sleep(pauseMs);
        // The menu, not a placeholder: five identifiers (the top entry, two
        // items, the separator, the submenu's owner and its item less none).
        if (FAILED(result) || HRESULT_CODE(result) != 5 || std::wstring(caption) != L"Corvane")
            ++wrong;
        else if (round >= WarmUpRounds)
        {
            samples.push_back(elapsed);
            searches.push_back(search);
        }
    }
    const SampleSummary searched = Summarize(searches);
    const SampleSummary latency = Summarize(samples);
    const double ratio = latency.median / ReplyPollMs;
    row.measured = Format("%.2f ms median (min %.2f, p90 %.2f, max %.2f; %zu right-clicks); "
                          "the search for the companion alone %.2f ms",
                          latency.median, latency.minimum, latency.p90, latency.maximum,
                          latency.count, searched.median);
    row.ratio = Format("%.3f", ratio);
    row.met = wrong == 0 && latency.count > 0 && ratio <= 0.10;
    if (wrong != 0)
        row.note = Format("%u right-clicks without the companion's menu", wrong);
    return row;
}
} // namespace

std::vector<BenchRow> MeasureKit(InstalledServer& server)
{
    std::vector<BenchRow> rows;
    // Nothing else serves the sections while the kit is measured: the
    // standby companion answers nothing, and the benchmark's own companion
    // threads run only inside their rows.
    double idleCpuMsPerMinute = -1;
    rows.push_back(IdleLooksRow(idleCpuMsPerMinute));
    rows.push_back(IdleCpuRow(idleCpuMsPerMinute));

    server.StopCompanion();
    {
        KitCompanion companion;
        for (int i = 0; i < 100 && !companion.Running(); ++i)
            Sleep(50);
        if (!companion.Running())
        {
            BenchRow row;
            row.benchmark = "Kit: the reference companion";
            row.goal = "runs";
            row.measured = "RaVedozud.exe does not start";
            rows.push_back(row);
        }
        else
        {
            Sleep(SettleMs);
            rows.push_back(LatencyRow(server, Rounds, 120,
                                      "Right-click latency through the reference companion on the "
                                      "kit, right-clicks 120 ms apart"));
            rows.push_back(LatencyRow(server, 10, 3700,
                                      "Right-click latency through the reference companion on the "
                                      "kit, the kit idle before each"));
        }
    }
    server.RestartCompanion();
    return rows;
}
