// Several host processes share one companion, as Explorer, the file dialogs
// of other applications and the newer menu's surrogate do. Each host is a
// separate process of the prefix (test_host.exe) that creates the handler
// through its registration; the companion (test_companion.exe installed as
// RaVedozud.exe, started by the handler; in one test the kit's test
// companion) names the requested file in its captions. Every menu must be
// its own file's or the placeholder, never another file's and never empty,
// and every host call must come back within its bound.

#include "link/LinkLimits.h"
#include "link/LogonTurn.h"
#include "platform/Raii.h"
#include "platform/SharedSection.h"
#include "protocol/CompanionState.h"
#include "protocol/Protocol.h"
#include "protocol/TurnSection.h"
#include "support/CompanionFolder.h"
#include "support/HandlerRegistration.h"
#include "support/Installation.h"
#include "support/PeerSections.h"
#include "support/ReplyText.h"
#include "support/TestPaths.h"
#include "support/TestText.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A right-click waits at most RequestLimitMs for the turns and then 3 s for
// the reply (link/LinkLimits.h: about 4.8 s in all); the rest is the build
// and a loaded machine's margin.
constexpr unsigned long QueryBoundMs = RequestLimitMs + 3500;
// Every other host call: no reply wait of its own, at most 1 s beyond.
constexpr unsigned long CallBoundMs = 1500;
constexpr DWORD HostTimeoutMs = 60000;
// What a command the companion no longer serves gets.
constexpr const wchar_t* NotServedCode = L"8007139f";
// What a command gets once the companion's process that served its menu has
// ended.
constexpr const wchar_t* CompanionGoneCode = L"8007042b";

struct HostReport
{
    std::wstring file;
    std::vector<std::wstring> lines;
    // The result InvokeCommand must give ("00000000", NotServedCode), or
    // empty for either.
    std::wstring invokeCode = L"00000000";
    // The file whose menu the host must show, when not its own.
    std::wstring shownFile;
};

// Looks at the send section every millisecond from the test's own process,
// as a companion that looks often would, and records each text with the
// tick at which it was first seen. A text counts once a second read finds
// the same, so that one caught half-written is not taken.
class SendWatcher
{
  public:
    struct Seen
    {
        ULONGLONG tick;
        std::wstring text;
        // The tick until which the writer held the text back from the next
        // writer (the turn section's sendHeldUntil), while it held it; 0
        // when it did not.
        DWORD heldUntil = 0;
    };

    SendWatcher()
        : thread([this] {
              SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
              std::wstring last = peer.Request();
              while (!stop.load())
              {
                  const std::wstring text = peer.Request();
                  if (text != last && peer.Request() == text)
                  {
                      last = text;
                      const ULONGLONG tick = GetTickCount64();
                      std::lock_guard<std::mutex> lock(mutex);
                      seen.push_back(Seen{tick, text});
                  }
                  // The writer stamps the hold just after the text, and the
                  // next write clears heldFor first: read while it stands.
                  const TurnSection* words = turnSection.As<TurnSection>();
                  if (words != nullptr && words->heldFor != 0 && peer.Request() == last)
                  {
                      std::lock_guard<std::mutex> lock(mutex);
                      if (!seen.empty())
                          seen.back().heldUntil = static_cast<DWORD>(words->sendHeldUntil);
                  }
                  Sleep(1);
              }
          })
    {
    }
    ~SendWatcher()
    {
        stop.store(true);
        thread.join();
    }

    std::vector<Seen> Texts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    // How long text, first seen at since or later, stood before the next
    // text replaced it; -1 when it was never seen, and the time until now
    // when nothing replaced it.
    long long StoodMs(const std::wstring& text, ULONGLONG since = 0)
    {
        const std::vector<Seen> texts = Texts();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].tick >= since && texts[i].text == text)
                return static_cast<long long>(
                    (i + 1 < texts.size() ? texts[i + 1].tick : GetTickCount64()) - texts[i].tick);
        return -1;
    }

    // How many milliseconds before the tick its writer held it until text,
    // first seen at since or later, was replaced (0 when it was not, or was
    // not held); -1 when it was never seen. The writer's own tick is the
    // measure, which every process reads alike.
    long long ReplacedEarlyMs(const std::wstring& text, ULONGLONG since)
    {
        const std::vector<Seen> texts = Texts();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].tick >= since && texts[i].text == text)
            {
                if (texts[i].heldUntil == 0 || i + 1 == texts.size())
                    return 0;
                const LONG early =
                    static_cast<LONG>(texts[i].heldUntil - static_cast<DWORD>(texts[i + 1].tick));
                return early > 0 ? early : 0;
            }
        return -1;
    }

    // The texts seen from since on, one line each with its tick relative to
    // since, for a failure's message.
    std::string Trace(ULONGLONG since)
    {
        std::string trace;
        for (const Seen& seenText : Texts())
            if (seenText.tick >= since)
            {
                trace +=
                    "+" + std::to_string(seenText.tick - since) + " ms " + Narrow(seenText.text);
                if (seenText.heldUntil != 0)
                    trace += " (held until +" +
                             std::to_string(static_cast<LONG>(seenText.heldUntil -
                                                              static_cast<DWORD>(since))) +
                             " ms)";
                trace += "\n";
            }
        return trace;
    }

  private:
    PeerSections peer;
    const SharedSection turnSection{TurnSectionName, TurnSectionBytes};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<Seen> seen;
    std::thread thread;
};

std::wstring FileNameOf(const std::wstring& path)
{
    return path.substr(path.find_last_of(L'\\') + 1);
}

class HostProcessesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyFileW((BinDir() + ServerDllFileName).c_str(),
                              (folder.Dir() + ServerDllFileName).c_str(), FALSE));
        ASSERT_TRUE(RegisterHandlerAt(folder.Dir() + ServerDllFileName, L"Apartment"));
        menuReply = folder.WriteFile(L"menu.xml", FileNamingMenuReply);
        updateReply = folder.WriteFile(L"update.xml", FileNamingUpdateReply);
    }

    void TearDown() override
    {
        for (const UniqueHandle& host : hosts)
            if (WaitForSingleObject(host.Get(), 0) == WAIT_TIMEOUT)
                TerminateProcess(host.Get(), 9);
        folder.Stop();
        folder.Unregister();
    }

    // A companion that answers every menu request and, once a menu is
    // shown, sends an update every 100 ms.
    void ConfigureUpdatingCompanion(std::vector<std::wstring> more = {}) const
    {
        std::vector<std::wstring> options = {L"--reply " + menuReply, L"--update " + updateReply,
                                             L"--update-every-ms 100"};
        options.insert(options.end(), more.begin(), more.end());
        folder.Configure(options);
    }

    std::wstring SampleFile(const std::wstring& name) const
    {
        return folder.WriteFile(name.c_str(), L"sample");
    }

    // Starts a host for path, test_host.exe of hostDir (this build's by
    // default); returns the index of its report.
    size_t StartHost(const std::wstring& path, const std::wstring& options,
                     const std::wstring& hostDir = BinDir())
    {
        const std::wstring out = folder.Dir() + L"host" + std::to_wstring(reports.size()) + L".txt";
        DeleteFileW(out.c_str());
        std::wstring command = L"\"" + hostDir + L"test_host.exe\" --out \"" + out +
                               L"\" --file \"" + path + L"\" " + options;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        CloseHandle(process.hThread);
        hosts.emplace_back(process.hProcess);
        outputs.push_back(out);
        HostReport report;
        report.file = FileNameOf(path);
        reports.push_back(report);
        return reports.size() - 1;
    }

    bool WaitForLine(size_t host, const std::wstring& prefix, DWORD timeoutMs)
    {
        return WaitUntil(
            [&] {
                ReadReport(host);
                for (const std::wstring& line : reports[host].lines)
                    if (line.rfind(prefix, 0) == 0)
                        return true;
                return false;
            },
            timeoutMs, 20);
    }

    void ReadReport(size_t host)
    {
        const std::wstring text = ReadTextFile(outputs[host]);
        reports[host].lines.clear();
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos)
                end = text.size();
            if (end > start)
                reports[host].lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }

    // Waits for every host to finish and checks each report: its menu is its
    // own file's or the placeholder, every update names its own file, and
    // every call came back within its bound.
    void CheckHosts()
    {
        for (size_t i = 0; i < hosts.size(); ++i)
        {
            SCOPED_TRACE("host " + std::to_string(i) + " (" + Narrow(reports[i].file) + ")");
            if (WaitForSingleObject(hosts[i].Get(), 0) != WAIT_TIMEOUT && outputs[i].empty())
                continue; // killed by the test
            ASSERT_EQ(WaitForSingleObject(hosts[i].Get(), HostTimeoutMs), WAIT_OBJECT_0)
                << "the host hung";
            ReadReport(i);
            CheckReport(reports[i]);
        }
    }

    static void CheckReport(const HostReport& report)
    {
        bool queried = false;
        bool done = false;
        for (const std::wstring& line : report.lines)
        {
            SCOPED_TRACE(Narrow(line));
            const size_t space = line.find(L' ');
            const std::wstring call = line.substr(0, space);
            const std::wstring rest = space == std::wstring::npos ? L"" : line.substr(space + 1);
            if (call == L"query")
            {
                queried = true;
                const unsigned long ms = wcstoul(rest.c_str(), nullptr, 10);
                EXPECT_LE(ms, QueryBoundMs);
                const std::wstring shown = rest.substr(rest.find(L' ', rest.find(L' ') + 1) + 1);
                const std::wstring own = report.shownFile.empty() ? report.file : report.shownFile;
                EXPECT_TRUE(shown == L"Open " + own || shown == L"Corvane (*)" ||
                            shown == L"Corvane (X)")
                    << "shown: " << Narrow(shown);
            }
            else if (call == L"update")
            {
                EXPECT_EQ(rest, L"Size of " + report.file);
            }
            else if (call == L"invoke")
            {
                EXPECT_LE(wcstoul(rest.c_str(), nullptr, 10), CallBoundMs);
                const std::wstring code = rest.substr(rest.find(L' ') + 1);
                if (report.invokeCode.empty())
                    EXPECT_TRUE(code == L"00000000" || code == NotServedCode) << Narrow(code);
                else
                    EXPECT_EQ(code, report.invokeCode);
            }
            else if (call == L"release" || call == L"unload")
            {
                EXPECT_LE(wcstoul(rest.c_str(), nullptr, 10), CallBoundMs);
            }
            else if (call == L"done")
            {
                done = true;
            }
        }
        EXPECT_TRUE(queried) << "no right-click reported";
        EXPECT_TRUE(done) << "the host did not finish";
    }

    // The menu each host showed: its own file's ("Open x.txt") or a placeholder.
    std::wstring ShownBy(size_t host)
    {
        ReadReport(host);
        for (const std::wstring& line : reports[host].lines)
            if (line.rfind(L"query ", 0) == 0)
            {
                const size_t second = line.find(L' ', line.find(L' ', 6) + 1);
                return line.substr(second + 1);
            }
        return {};
    }

    bool HasLine(size_t host, const std::wstring& prefix)
    {
        ReadReport(host);
        for (const std::wstring& line : reports[host].lines)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // How long the host's call took, by its report.
    unsigned long CallMs(size_t host, const std::wstring& call)
    {
        ReadReport(host);
        for (const std::wstring& line : reports[host].lines)
            if (line.rfind(call + L" ", 0) == 0)
                return wcstoul(line.c_str() + call.size() + 1, nullptr, 10);
        return ~0ul;
    }

    // The result of the host's InvokeCommand, by its report.
    std::wstring InvokeCode(size_t host)
    {
        ReadReport(host);
        for (const std::wstring& line : reports[host].lines)
            if (line.rfind(L"invoke ", 0) == 0)
                return line.substr(line.rfind(L' ') + 1);
        return {};
    }

    std::wstring Tick(ULONGLONG fromNow) const
    {
        return std::to_wstring(GetTickCount64() + fromNow);
    }

    // The companion's options that make it act as the companion kit does,
    // saying features of itself (support/TestCompanion.cpp).
    static std::wstring KitFeatures(LONG features)
    {
        return L"--kit-features " + std::to_wstring(features);
    }

    // The lines of the companion's log, in order.
    std::vector<std::wstring> LogLines() const { return LinesOf(folder.Log()); }

    CompanionFolder folder{L"host-processes"};
    std::wstring menuReply;
    std::wstring updateReply;
    std::vector<UniqueHandle> hosts;
    std::vector<std::wstring> outputs;
    std::vector<HostReport> reports;
};
} // namespace

// One host keeps a.txt's menu open, so its update thread waits, while other
// hosts right-click: its menu never takes their replies, and theirs never
// take its updates.
TEST_F(HostProcessesTest, AnOpenMenuKeepsItsOwnUpdatesWhileAnotherProcessRightClicks)
{
    ConfigureUpdatingCompanion();
    const size_t open = StartHost(SampleFile(L"a.txt"), L"--hold-ms 4000");
    ASSERT_TRUE(WaitForLine(open, L"update ", 20000)) << "the open menu got no update";
    for (const wchar_t* name : {L"b.txt", L"c.txt"})
    {
        const size_t other = StartHost(SampleFile(name), L"--hold-ms 500");
        ASSERT_TRUE(WaitForLine(other, L"done", 20000));
        EXPECT_EQ(ShownBy(other), std::wstring(L"Open ") + name);
    }
    CheckHosts();
    EXPECT_EQ(ShownBy(open), L"Open a.txt");
}

// Right-clicks in two and three processes at one moment each get their own
// menu (or, at worst, the placeholder), and every request reaches the
// companion: none overwrites another.
TEST_F(HostProcessesTest, RightClicksStartedTogetherEachGetTheirOwnMenu)
{
    ConfigureUpdatingCompanion();
    StartHost(SampleFile(L"warm.txt"), L"");
    CheckHosts(); // the companion runs from here on
    unsigned requests = 1;
    for (unsigned processes : {2u, 3u, 3u})
    {
        const std::wstring at = Tick(1500);
        std::vector<size_t> round;
        for (unsigned i = 0; i < processes; ++i)
            round.push_back(StartHost(SampleFile(L"f" + std::to_wstring(requests + i) + L".txt"),
                                      L"--start-at " + at + L" --hold-ms 300"));
        requests += processes;
        CheckHosts();
        for (size_t host : round)
            EXPECT_EQ(ShownBy(host), L"Open " + reports[host].file);
    }
    const std::wstring log = folder.Log();
    size_t menuRequests = 0;
    for (size_t at = log.find(L"GetMenu"); at != std::wstring::npos;
         at = log.find(L"GetMenu", at + 1))
        ++menuRequests;
    EXPECT_EQ(menuRequests, requests) << Narrow(log);
    EXPECT_EQ(log.find(L"OVERLAP"), std::wstring::npos) << Narrow(log);
}

// Three hosts right-click together before any companion runs: one of them
// starts it, and all three get their menus from that one.
TEST_F(HostProcessesTest, OnlyOneProcessStartsTheCompanion)
{
    ConfigureUpdatingCompanion();
    const std::wstring at = Tick(1500);
    for (const wchar_t* name : {L"x.txt", L"y.txt", L"z.txt"})
        StartHost(SampleFile(name), L"--start-at " + at);
    CheckHosts();
    const std::wstring pids = ReadTextFile(folder.Dir() + L"pid.txt");
    size_t started = 0;
    for (wchar_t unit : pids)
        started += unit == L'\n';
    EXPECT_EQ(started, 1u) << Narrow(pids);
}

// A host killed while it holds the turn, waiting for a slow companion, holds
// nobody up: its process has gone, and the next right-click takes over.
TEST_F(HostProcessesTest, AHostKilledMidExchangeHoldsNobodyUp)
{
    ConfigureUpdatingCompanion({L"--late-first-ms 2500"});
    const size_t killed = StartHost(SampleFile(L"killed.txt"), L"--hold-ms 100");
    // Its request is out and it is waiting for the reply when it dies.
    ASSERT_TRUE(folder.WaitUntilRunning(20000));
    ASSERT_TRUE(WaitUntil([&] { return folder.Log().find(L"killed.txt") != std::wstring::npos; },
                          20000, 10));
    Sleep(200);
    TerminateProcess(hosts[killed].Get(), 9);
    WaitForSingleObject(hosts[killed].Get(), 10000);
    outputs[killed].clear();

    const ULONGLONG start = GetTickCount64();
    const size_t next = StartHost(SampleFile(L"next.txt"), L"");
    CheckHosts();
    EXPECT_EQ(ShownBy(next), L"Open next.txt");
    EXPECT_LT(GetTickCount64() - start, 10000u);
}

// Another process's routine COM clean-up (its unload query) lands just after
// a right-click's request: it must not overwrite the request, and it must
// not stop the updates of the menu that is open (the companion here exits
// on an unload request).
TEST_F(HostProcessesTest, AnotherProcessesUnloadQueryLandsBesideARequest)
{
    ConfigureUpdatingCompanion();
    // The first host of each pair has had its own menu and keeps its handler
    // of the closed menu, as some hosts do; its unload query comes while the
    // second is sending its request, a little later each round.
    for (const unsigned offsetMs : {0u, 20u, 40u, 60u, 90u})
    {
        SCOPED_TRACE("unload " + std::to_string(offsetMs) + " ms after the right-click");
        const ULONGLONG at = GetTickCount64() + 4000;
        const size_t earlier =
            StartHost(SampleFile(L"earlier.txt"), L"--hold-ms 200 --keep-handler 1 --unload-at " +
                                                      std::to_wstring(at + offsetMs));
        ASSERT_TRUE(WaitForLine(earlier, L"query", 20000));
        const size_t later = StartHost(SampleFile(L"later.txt"),
                                       L"--start-at " + std::to_wstring(at) + L" --hold-ms 1500");
        CheckHosts();
        EXPECT_EQ(ShownBy(later), L"Open later.txt");
        EXPECT_TRUE(HasLine(later, L"update ")) << "the later menu's updates stopped";
    }
}

// A companion that echoes every acknowledgement back and clears the echo only
// 2.5 s later: the right-click, the user's command while the update thread
// acknowledges, the release and the unload query all come back at once, not
// behind the echo.
TEST_F(HostProcessesTest, AnEchoingCompanionHoldsNoHostCall)
{
    ConfigureUpdatingCompanion({L"--echo-ack 1", L"--echo-clear-ms 2500"});
    const size_t host =
        StartHost(SampleFile(L"echo.txt"), L"--hold-ms 3300 --invoke 1 --unload-at 1");
    CheckHosts();
    EXPECT_EQ(ShownBy(host), L"Open echo.txt");
    EXPECT_TRUE(HasLine(host, L"update ")) << "no update came after the echo cleared";
    // The companion answers at once: the right-click's own reply wait is short.
    EXPECT_LE(CallMs(host, L"query"), CallBoundMs);
    EXPECT_NE(folder.Log().find(L"<Command>1</Command>"), std::wstring::npos);
}

// Another process's right-click comes while a.txt's menu is open: the
// companion now serves the other menu, so a.txt's command would name one of
// its entries. It is refused and never written; the command of the menu
// asked for last goes out.
TEST_F(HostProcessesTest, ACommandFromAMenuAnotherProcessHasAskedPastSendsNothing)
{
    ConfigureUpdatingCompanion();
    SendWatcher watcher;
    const std::wstring go = folder.Dir() + L"invoke-now";
    DeleteFileW(go.c_str());
    const size_t asked =
        StartHost(SampleFile(L"a.txt"), L"--invoke 1 --invoke-when \"" + go + L"\"");
    reports[asked].invokeCode = NotServedCode;
    ASSERT_TRUE(WaitForLine(asked, L"query ", 20000));
    const size_t last = StartHost(SampleFile(L"b.txt"), L"--hold-ms 300 --invoke 2");
    ASSERT_TRUE(WaitForLine(last, L"done", 20000));
    folder.WriteFile(L"invoke-now", L"go");
    CheckHosts();
    EXPECT_EQ(ShownBy(asked), L"Open a.txt");
    EXPECT_EQ(ShownBy(last), L"Open b.txt");
    const std::wstring log = folder.Log();
    EXPECT_EQ(log.find(L"<Command>1</Command>"), std::wstring::npos) << Narrow(log);
    EXPECT_NE(log.find(L"<Command>2</Command>"), std::wstring::npos) << Narrow(log);
    EXPECT_EQ(watcher.StoodMs(L"<LumoClientMessage><Command>1</Command></LumoClientMessage>"), -1);
}

// A menu stays open while the companion that served it ends (--stop, an
// upgrade, a crash), and in one case a new instance, which does not know the
// menu, starts meanwhile: the command picked then is refused with an error
// that says the companion is gone, nothing is written, and no companion is
// started for it.
TEST_F(HostProcessesTest, ACommandFromAMenuWhoseCompanionHasEndedIsRefused)
{
    ConfigureUpdatingCompanion();
    for (const bool replaced : {false, true})
    {
        SCOPED_TRACE(replaced ? "a new instance runs" : "no companion runs");
        const std::wstring go = folder.Dir() + L"invoke-now";
        DeleteFileW(go.c_str());
        DeleteFileW((folder.Dir() + L"pid.txt").c_str());
        const std::wstring file = replaced ? L"replaced.txt" : L"stopped.txt";
        const size_t host =
            StartHost(SampleFile(file), L"--invoke 1 --invoke-when \"" + go + L"\"");
        reports[host].invokeCode = CompanionGoneCode;
        ASSERT_TRUE(WaitForLine(host, L"query ", 20000));
        ASSERT_EQ(ShownBy(host), L"Open " + file);
        folder.Stop();
        DeleteFileW((folder.Dir() + L"log.txt").c_str());
        if (replaced)
        {
            ASSERT_TRUE(folder.Start());
            ASSERT_TRUE(folder.WaitUntilRunning(20000));
        }
        folder.WriteFile(L"invoke-now", L"go");
        CheckHosts();
        EXPECT_EQ(folder.Log().find(L"<Command>"), std::wstring::npos) << Narrow(folder.Log());
        const std::wstring pids = ReadTextFile(folder.Dir() + L"pid.txt");
        size_t started = 0;
        for (wchar_t unit : pids)
            started += unit == L'\n';
        EXPECT_EQ(started, replaced ? 2u : 1u) << "a companion was started for the command";
        folder.Stop();
    }
}

// A command picked just as another process right-clicks: the command stands
// in the send section for its grace period before the other's request (or
// anything else) replaces it, and the companion sees it. When the other
// process asks first, the command is refused instead; either way the other
// gets its menu.
TEST_F(HostProcessesTest, ACommandStandsItsGracePeriodWhileAnotherProcessWaitsToRightClick)
{
    ConfigureUpdatingCompanion();
    StartHost(SampleFile(L"warm.txt"), L"");
    CheckHosts();
    SendWatcher watcher;
    unsigned delivered = 0;
    const std::wstring command = L"<LumoClientMessage><Command>1</Command></LumoClientMessage>";
    for (unsigned round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("right-click " + std::to_string(round * 20) + " ms after the command");
        const ULONGLONG since = GetTickCount64();
        const ULONGLONG at = since + 3000;
        const size_t picking =
            StartHost(SampleFile(L"pick.txt"), L"--invoke 1 --invoke-at " + std::to_wstring(at));
        reports[picking].invokeCode.clear();
        const size_t clicking =
            StartHost(SampleFile(L"click" + std::to_wstring(round) + L".txt"),
                      L"--start-at " + std::to_wstring(at + round * 20) + L" --hold-ms 300");
        CheckHosts();
        EXPECT_EQ(ShownBy(clicking), L"Open " + reports[clicking].file);
        const bool sent = InvokeCode(picking) == L"00000000";
        const long long stood = watcher.StoodMs(command, since);
        if (sent)
        {
            ++delivered;
            // The grace period is counted in ticks, which the writer stamps and
            // every other writer reads, so the command must stand until the
            // tick it was stamped with. (Under Wine the tick a process reads
            // may lag the time, so the milliseconds it stands vary.)
            const long long early = watcher.ReplacedEarlyMs(command, since);
            EXPECT_EQ(early, 0) << (early < 0
                                        ? std::string("the command was never seen standing")
                                        : "the command was replaced " + std::to_string(early) +
                                              " ms before the tick it was held until")
                                << ":\n"
                                << watcher.Trace(since);
            EXPECT_NE(folder.Log().find(command), std::wstring::npos) << Narrow(folder.Log());
        }
        else
        {
            EXPECT_EQ(stood, -1) << "a refused command was written";
        }
    }
    EXPECT_GT(delivered, 0u) << "no command went out before the other right-click";
}

// The companion is killed while another process's right-click waits for its
// reply: that process gives up the turn at its next look instead of waiting
// out the 3 seconds, and a command picked meanwhile in an open menu comes
// back at once.
TEST_F(HostProcessesTest, ACompanionKilledDuringAnotherProcessesWaitHoldsNobodyUp)
{
    ConfigureUpdatingCompanion({L"--late slow.txt=10000"});
    const std::wstring go = folder.Dir() + L"invoke-now";
    DeleteFileW(go.c_str());
    const size_t open =
        StartHost(SampleFile(L"open.txt"), L"--invoke 1 --invoke-when \"" + go + L"\"");
    // The companion that served the menu is gone by the time of the pick.
    reports[open].invokeCode = CompanionGoneCode;
    ASSERT_TRUE(WaitForLine(open, L"query ", 20000));
    const size_t waiting = StartHost(SampleFile(L"slow.txt"), L"");
    ASSERT_TRUE(
        WaitUntil([&] { return folder.Log().find(L"slow.txt") != std::wstring::npos; }, 20000, 5));
    Sleep(300);
    const ULONGLONG killed = GetTickCount64();
    folder.Stop();
    folder.WriteFile(L"invoke-now", L"go");
    ASSERT_TRUE(WaitForLine(waiting, L"query ", 5000));
    const ULONGLONG gaveUp = GetTickCount64() - killed;
    CheckHosts();
    // One look, 100 ms apart, notices; the rest is the placeholder, the
    // report and this test's own looks at it.
    EXPECT_LT(gaveUp, 700u) << "the right-click held its turn " << gaveUp
                            << " ms after the companion died";
    EXPECT_EQ(ShownBy(waiting), L"Corvane (X)");
    EXPECT_LE(CallMs(open, L"invoke"), CallBoundMs);
}

// A holder of the turn across processes that hangs (a right-clicking thread
// suspended or paged out while it holds the turn) stops renewing its lease.
// Another process's right-click waits that lease out, takes the turn over,
// writes its request and gets its own menu, not the placeholder.
TEST_F(HostProcessesTest, ARightClickOutlastsAHungHolderOfTheTurn)
{
    ConfigureUpdatingCompanion();
    StartHost(SampleFile(L"warm.txt"), L"");
    CheckHosts();
    const ULONGLONG at = GetTickCount64() + 2000;
    const size_t host = StartHost(SampleFile(L"after.txt"), L"--start-at " + std::to_wstring(at));
    // This process takes the turn just before the host right-clicks, and
    // hangs: it never renews the turn and never gives it back.
    while (GetTickCount64() + 20 < at)
        Sleep(1);
    const LogonTurnSection turns;
    const LogonTurn hung(turns, GetTickCount64());
    ASSERT_TRUE(hung);
    CheckHosts();
    EXPECT_EQ(ShownBy(host), L"Open after.txt");
    // It waited for the lease to run out.
    EXPECT_GE(CallMs(host, L"query"), LogonTurnLeaseMs - 100);
}

// A companion that signals its writes, as the kit does, has its reply taken
// the moment it is written, long before the handler's first look 100 ms
// after the request; one that does not has it found at that look, exactly
// as by the looks alone. The same companion started anew with the signals
// is fast from then on, and two hosts that right-click at once each get
// their own menu from it.
TEST_F(HostProcessesTest, ASignallingCompanionsReplyIsTakenAtOnceAndAnyOtherAtTheLooks)
{
    unsigned request = 0;
    for (const bool signals : {false, true})
    {
        SCOPED_TRACE(signals ? "signals" : "never signals");
        folder.Stop();
        ConfigureUpdatingCompanion(
            signals ? std::vector<std::wstring>{KitFeatures(CompanionFeatureSignals)}
                    : std::vector<std::wstring>{});
        StartHost(SampleFile(L"warm.txt"), L"");
        CheckHosts();
        unsigned beforeTheFirstLook = 0;
        for (unsigned i = 0; i < 5; ++i)
        {
            const size_t host =
                StartHost(SampleFile(L"s" + std::to_wstring(++request) + L".txt"), L"");
            CheckHosts();
            EXPECT_EQ(ShownBy(host), L"Open " + reports[host].file);
            const unsigned long ms = CallMs(host, L"query");
            if (!signals)
            {
                EXPECT_GE(ms, ReplyLookMs - 5) << "a reply nobody signalled was taken early";
            }
            beforeTheFirstLook += ms < ReplyLookMs - 10;
        }
        // A loaded machine may slow one right-click or two past the look.
        if (signals)
        {
            EXPECT_GE(beforeTheFirstLook, 3u) << "the signalled replies waited for the looks";
        }
        const std::wstring at = Tick(1500);
        const size_t first =
            StartHost(SampleFile(L"t" + std::to_wstring(++request) + L".txt"), L"--start-at " + at);
        const size_t second =
            StartHost(SampleFile(L"t" + std::to_wstring(++request) + L".txt"), L"--start-at " + at);
        CheckHosts();
        EXPECT_EQ(ShownBy(first), L"Open " + reports[first].file);
        EXPECT_EQ(ShownBy(second), L"Open " + reports[second].file);
    }
}

// A reply written after its right-click gave up, and after the next
// right-click's request: a companion that names the request each reply
// answers has the late one set aside, unacknowledged, and the next
// right-click gets its own file's menu. One that names nothing has its late
// reply taken as the answer to whatever was asked last, as the protocol
// says.
TEST_F(HostProcessesTest, ALateReplyThatNamesAnEarlierRequestIsSetAside)
{
    for (const bool names : {true, false})
    {
        SCOPED_TRACE(names ? "names the request it answers" : "names nothing");
        folder.Stop();
        ConfigureUpdatingCompanion(
            {L"--queue-replies 1", L"--late slowA.txt=3500",
             KitFeatures(names ? LONG{CompanionFeatureNamesAnsweredRequest} : 0)});
        StartHost(SampleFile(L"warm.txt"), L"");
        CheckHosts();
        const ULONGLONG at = GetTickCount64() + 1500;
        const size_t slow =
            StartHost(SampleFile(L"slowA.txt"), L"--start-at " + std::to_wstring(at));
        const size_t next =
            StartHost(SampleFile(L"fileB.txt"), L"--start-at " + std::to_wstring(at + 3100));
        if (!names)
            reports[next].shownFile = L"slowA.txt";
        CheckHosts();
        EXPECT_EQ(ShownBy(slow), L"Corvane (*)");
        EXPECT_EQ(ShownBy(next), names ? L"Open fileB.txt" : L"Open slowA.txt");
    }
}

// A command of a menu still open after another process has asked for a
// menu: a companion that takes commands of earlier menus, and is the very
// process that served that menu, is sent it, naming that menu's
// conversation in the turn section; it is told apart from the one it
// serves now.
TEST_F(HostProcessesTest, ACommandOfAnEarlierMenuGoesToACompanionThatTakesThem)
{
    ConfigureUpdatingCompanion({KitFeatures(CompanionFeatureCommandsOfEarlierMenus)});
    const std::wstring go = folder.Dir() + L"invoke-now";
    DeleteFileW(go.c_str());
    const size_t earlier =
        StartHost(SampleFile(L"a.txt"), L"--invoke 1 --invoke-when \"" + go + L"\"");
    ASSERT_TRUE(WaitForLine(earlier, L"query ", 20000));
    const size_t later = StartHost(SampleFile(L"b.txt"), L"--hold-ms 300");
    ASSERT_TRUE(WaitForLine(later, L"done", 20000));
    folder.WriteFile(L"invoke-now", L"go");
    CheckHosts();
    EXPECT_EQ(ShownBy(earlier), L"Open a.txt");
    EXPECT_EQ(ShownBy(later), L"Open b.txt");
    const std::wstring command = L"<LumoClientMessage><Command>1</Command></LumoClientMessage>";
    std::vector<std::wstring> lines;
    auto sent = lines.end();
    // The companion logs what the turn section says right after the command.
    ASSERT_TRUE(WaitUntil(
        [&] {
            lines = LogLines();
            sent = std::find(lines.begin(), lines.end(), command);
            return sent != lines.end() && sent + 1 != lines.end();
        },
        5000))
        << Narrow(folder.Log());
    LONG heldFor = 0;
    LONG served = 0;
    ASSERT_EQ(swscanf((sent + 1)->c_str(), L"HELD %ld SERVED %ld", &heldFor, &served), 2)
        << Narrow(*(sent + 1));
    EXPECT_NE(heldFor, 0);
    EXPECT_NE(heldFor, served) << "the command names the conversation served now";
}

// One killed writer left the turn section's sequence word odd, which a
// companion that goes by the word reads as a write under way: the next
// write makes it even again, and the companion sees every request.
TEST_F(HostProcessesTest, ASequenceWordLeftOddByAKilledWriterDeafensNobody)
{
    ConfigureUpdatingCompanion({KitFeatures(0)});
    StartHost(SampleFile(L"warm.txt"), L"");
    CheckHosts();
    const LogonTurnSection turns;
    ASSERT_NE(turns.Extension(), nullptr);
    // A host killed between its two steps of a write.
    InterlockedIncrement(&turns.Extension()->sendSequence);
    for (const wchar_t* name : {L"odd1.txt", L"odd2.txt"})
    {
        const size_t host = StartHost(SampleFile(name), L"");
        CheckHosts();
        EXPECT_EQ(ShownBy(host), std::wstring(L"Open ") + name);
    }
    EXPECT_EQ(turns.Extension()->sendSequence & 1, 0);
}

// A right-click that first waits for another process's exchange still gives
// the companion its 30 looks from its own request: an answer 2.9 s after the
// request is taken.
TEST_F(HostProcessesTest, ARightClickThatWaitedForTheTurnStillGetsTheFullThreeSeconds)
{
    ConfigureUpdatingCompanion({L"--late first.txt=800", L"--late second.txt=2900"});
    StartHost(SampleFile(L"warm.txt"), L"");
    CheckHosts();
    const ULONGLONG at = GetTickCount64() + 2000;
    StartHost(SampleFile(L"first.txt"), L"--start-at " + std::to_wstring(at));
    const size_t second =
        StartHost(SampleFile(L"second.txt"), L"--start-at " + std::to_wstring(at + 100));
    CheckHosts();
    EXPECT_EQ(ShownBy(second), L"Open second.txt");
    // It waited for the first one's exchange before its own 2.9 s.
    EXPECT_GE(CallMs(second, L"query"), 3300u);
}

// A cold start: the handler starts the companion and writes its request at
// once, so the companion's own start-up comes out of its 3 seconds. One that
// takes 2.3 s to come up (and then answers at once) still gets its menu.
TEST_F(HostProcessesTest, AColdStartGetsItsMenuFromACompanionSlowToStart)
{
    ConfigureUpdatingCompanion({L"--start-delay-ms 2300"});
    const size_t host = StartHost(SampleFile(L"cold.txt"), L"");
    CheckHosts();
    EXPECT_EQ(ShownBy(host), L"Open cold.txt");
    EXPECT_GE(CallMs(host, L"query"), 2300u);
}

// A companion whose first process starts its real self and exits at once:
// the right-click that started it watches the one that runs then, and gets
// its menu.
TEST_F(HostProcessesTest, ACompanionThatHandsOverToASecondProcessStillAnswers)
{
    ConfigureUpdatingCompanion({L"--relaunch 1", L"--start-delay-ms 300"});
    const size_t host = StartHost(SampleFile(L"handed.txt"), L"");
    CheckHosts();
    EXPECT_EQ(ShownBy(host), L"Open handed.txt");
}

// The bin folder of the build of the other bitness, from the environment
// (the 32-bit tree's tests name the 64-bit tree's); empty when not given.
std::wstring OtherBitnessBinDir()
{
    const wchar_t* dir = _wgetenv(L"RIVUDEZER_OTHER_BITNESS_BIN");
    if (dir == nullptr || *dir == L'\0')
        return {};
    std::wstring text = dir;
    if (text.back() != L'\\')
        text += L'\\';
    return text;
}

// The class's registration in the other bitness's view of the machine's
// classes, which a 32-bit host and a 64-bit host each read as their own.
constexpr REGSAM OtherView = sizeof(void*) == 4 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
const std::wstring OtherViewServerKey = L"Software\\Classes\\" + HandlerServerKey();

// Both DLLs in one folder, as the machine package installs them, each
// registered in its own bitness's view; the one companion is the other
// build's (for a 32-bit tree the 64-bit one, as shipped). Taken away again
// when the object goes.
class BothBitnesses
{
  public:
    explicit BothBitnesses(const CompanionFolder& folder) : otherBin(OtherBitnessBinDir())
    {
        if (otherBin.empty())
            return;
        const std::wstring otherDll = sizeof(void*) == 4 ? L"RiVudezer.dll" : L"RiVudezer32.dll";
        const std::wstring path = folder.Dir() + otherDll;
        UniqueKey key;
        installed =
            CopyFileW((otherBin + otherDll).c_str(), path.c_str(), FALSE) &&
            CopyFileW((otherBin + L"test_companion.exe").c_str(),
                      (folder.Dir() + L"RaVedozud.exe").c_str(), FALSE) &&
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, OtherViewServerKey.c_str(), 0, nullptr, 0,
                            KEY_WRITE | OtherView, nullptr, key.Put(), nullptr) == ERROR_SUCCESS &&
            RegSetValueExW(
                key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        const wchar_t apartment[] = L"Apartment";
        installed = installed && RegSetValueExW(key.Get(), L"ThreadingModel", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(apartment),
                                                sizeof(apartment)) == ERROR_SUCCESS;
    }
    ~BothBitnesses()
    {
        if (otherBin.empty())
            return;
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, OtherViewServerKey.c_str(), OtherView, 0);
        const std::wstring classKey = L"Software\\Classes\\" + HandlerClassKey();
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), OtherView, 0);
    }
    BothBitnesses(const BothBitnesses&) = delete;
    BothBitnesses& operator=(const BothBitnesses&) = delete;

    // The other build's bin folder, empty when none was named.
    const std::wstring otherBin;
    bool installed = false;
};

// A 32-bit host and a 64-bit host right-click at one moment and each get
// their own file's menu; a menu of either bitness kept open gets its updates
// while the other right-clicks, and its command, picked after that
// right-click, is refused and never names the other's entries; one
// companion serves both.
TEST_F(HostProcessesTest, HostsOfBothBitnessesEachGetTheirOwnMenu)
{
    const BothBitnesses both(folder);
    if (both.otherBin.empty())
        GTEST_SKIP() << "RIVUDEZER_OTHER_BITNESS_BIN names no build of the other bitness";
    ASSERT_TRUE(both.installed);
    const std::wstring& otherBin = both.otherBin;

    ConfigureUpdatingCompanion();
    // The other bitness's host starts the companion.
    StartHost(SampleFile(L"warm.txt"), L"", otherBin);
    CheckHosts();

    // Right-clicks at one moment, in either order of starting.
    for (const bool otherFirst : {true, false})
    {
        SCOPED_TRACE(otherFirst ? "the other bitness's host started first"
                                : "this bitness's host started first");
        const std::wstring options = L"--start-at " + Tick(1500) + L" --hold-ms 300";
        const std::wstring own = otherFirst ? L"own1.txt" : L"own2.txt";
        const std::wstring other = otherFirst ? L"other1.txt" : L"other2.txt";
        size_t ownHost = 0;
        size_t otherHost = 0;
        if (otherFirst)
            otherHost = StartHost(SampleFile(other), options, otherBin);
        ownHost = StartHost(SampleFile(own), options);
        if (!otherFirst)
            otherHost = StartHost(SampleFile(other), options, otherBin);
        CheckHosts();
        EXPECT_EQ(ShownBy(ownHost), L"Open " + own);
        EXPECT_EQ(ShownBy(otherHost), L"Open " + other);
    }

    // Each bitness's open menu gets the companion's updates while a host of
    // the other bitness right-clicks beside it: neither takes the other's
    // replies (CheckHosts reads every update and every command's result).
    for (const bool ownOpen : {true, false})
    {
        SCOPED_TRACE(ownOpen ? "this bitness's menu open" : "the other bitness's menu open");
        const std::wstring openFile = ownOpen ? L"open-own.txt" : L"open-other.txt";
        const std::wstring beside = ownOpen ? L"beside-other.txt" : L"beside-own.txt";
        const size_t open = StartHost(SampleFile(openFile), L"--hold-ms 5000 --invoke 0",
                                      ownOpen ? BinDir() : otherBin);
        // The other host's right-click asks the companion after this menu,
        // so this menu's command names none of the entries it serves then.
        reports[open].invokeCode = NotServedCode;
        ASSERT_TRUE(WaitForLine(open, L"update ", 20000)) << "the open menu got no update";
        const size_t other =
            StartHost(SampleFile(beside), L"--hold-ms 300", ownOpen ? otherBin : BinDir());
        // The other host is gone (its unload query sent) before the open
        // menu's command.
        ASSERT_TRUE(WaitForLine(other, L"done", 20000));
        CheckHosts();
        EXPECT_EQ(ShownBy(open), L"Open " + openFile);
        EXPECT_EQ(ShownBy(other), L"Open " + beside);
        EXPECT_TRUE(HasLine(open, L"invoke ")) << "the open menu picked no command";
    }

    const std::wstring log = folder.Log();
    EXPECT_EQ(log.find(L"<Command>0</Command>"), std::wstring::npos) << Narrow(log);
    EXPECT_EQ(log.find(L"OVERLAP"), std::wstring::npos) << Narrow(log);
    // One companion served both: the 32-bit DLL found the other bitness's
    // running companion, or the 64-bit DLL the 32-bit one, and started none.
    const std::wstring pids = ReadTextFile(folder.Dir() + L"pid.txt");
    size_t started = 0;
    for (wchar_t unit : pids)
        started += unit == L'\n';
    EXPECT_EQ(started, 1u) << Narrow(pids);
}

// A menu of either bitness kept open while a host of the other bitness
// right-clicks: with a companion that takes commands of earlier menus, and
// that served the open menu itself, the open menu's command is sent, naming
// its own conversation, not the one served now.
TEST_F(HostProcessesTest, ACommandOfAnEarlierMenuOfEitherBitnessGoesToACompanionThatTakesThem)
{
    const BothBitnesses both(folder);
    if (both.otherBin.empty())
        GTEST_SKIP() << "RIVUDEZER_OTHER_BITNESS_BIN names no build of the other bitness";
    ASSERT_TRUE(both.installed);
    ConfigureUpdatingCompanion({KitFeatures(CompanionFeatureCommandsOfEarlierMenus)});
    StartHost(SampleFile(L"warm.txt"), L"", both.otherBin);
    CheckHosts();
    const std::wstring command = L"<LumoClientMessage><Command>1</Command></LumoClientMessage>";
    for (const bool ownOpen : {true, false})
    {
        SCOPED_TRACE(ownOpen ? "this bitness's menu open" : "the other bitness's menu open");
        const std::wstring go = folder.Dir() + L"invoke-now";
        DeleteFileW(go.c_str());
        const size_t logged = LogLines().size();
        const size_t open = StartHost(SampleFile(ownOpen ? L"own.txt" : L"other.txt"),
                                      L"--invoke 1 --invoke-when \"" + go + L"\"",
                                      ownOpen ? BinDir() : both.otherBin);
        ASSERT_TRUE(WaitForLine(open, L"query ", 20000));
        const size_t beside =
            StartHost(SampleFile(ownOpen ? L"beside-other.txt" : L"beside-own.txt"),
                      L"--hold-ms 300", ownOpen ? both.otherBin : BinDir());
        ASSERT_TRUE(WaitForLine(beside, L"done", 20000));
        folder.WriteFile(L"invoke-now", L"go");
        CheckHosts();
        std::vector<std::wstring> lines;
        auto sent = lines.end();
        ASSERT_TRUE(WaitUntil(
            [&] {
                lines = LogLines();
                sent = std::find(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end(),
                                 command);
                return sent != lines.end() && sent + 1 != lines.end();
            },
            5000))
            << Narrow(folder.Log());
        LONG heldFor = 0;
        LONG served = 0;
        ASSERT_EQ(swscanf((sent + 1)->c_str(), L"HELD %ld SERVED %ld", &heldFor, &served), 2);
        EXPECT_NE(heldFor, 0);
        EXPECT_NE(heldFor, served);
    }
}

namespace
{
// Stops the companion on the kit by the installers' contract, whatever the
// test's course.
struct KitCompanionStopper
{
    std::wstring exe;
    ~KitCompanionStopper()
    {
        if (!exe.empty())
            RunProgram(L"\"" + exe + L"\" --stop", 20000);
    }
};

// Every thread of the processes of this prefix whose program is named exe,
// suspended while the object lives: a process paged out or starved of the
// processor for a moment.
class SuspendedProcesses
{
  public:
    explicit SuspendedProcesses(const wchar_t* exe)
    {
        std::vector<DWORD> pids;
        const UniqueHandle snapshot(
            CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0));
        PROCESSENTRY32W process = {};
        process.dwSize = sizeof(process);
        for (BOOL more = Process32FirstW(snapshot.Get(), &process); more;
             more = Process32NextW(snapshot.Get(), &process))
            if (_wcsicmp(process.szExeFile, exe) == 0)
                pids.push_back(process.th32ProcessID);
        THREADENTRY32 thread = {};
        thread.dwSize = sizeof(thread);
        for (BOOL more = Thread32First(snapshot.Get(), &thread); more;
             more = Thread32Next(snapshot.Get(), &thread))
            if (std::find(pids.begin(), pids.end(), thread.th32OwnerProcessID) != pids.end())
            {
                UniqueHandle handle(OpenThread(THREAD_SUSPEND_RESUME, FALSE, thread.th32ThreadID));
                if (handle && SuspendThread(handle.Get()) != static_cast<DWORD>(-1))
                    threads.push_back(std::move(handle));
            }
    }
    ~SuspendedProcesses()
    {
        for (const UniqueHandle& thread : threads)
            ResumeThread(thread.Get());
    }
    SuspendedProcesses(const SuspendedProcesses&) = delete;
    SuspendedProcesses& operator=(const SuspendedProcesses&) = delete;

    size_t Threads() const { return threads.size(); }

  private:
    std::vector<UniqueHandle> threads;
};
} // namespace

// Two menus open at once in two host processes, of either bitness, served
// by one companion: the command of the menu asked for first is picked after
// the other host has asked for its own, then the later menu's command. The
// companion on the kit (tests/kit/KitTestCompanion.cpp, the 64-bit build's,
// as shipped) is sent both, and its command callback gets each with the tag
// and the path of the menu it came from. The tests' companion, acting as the
// kit does but without saying that it takes commands of earlier menus, has
// the earlier one refused, and only the later one is written.
TEST_F(HostProcessesTest, ACommandOfAnEarlierMenuReachesTheKitsCallbackWithItsMenusTagAndPath)
{
    const BothBitnesses both(folder);
    const std::wstring kitBin = sizeof(void*) == 8 ? BinDir() : both.otherBin;
    if (kitBin.empty())
        GTEST_SKIP() << "RIVUDEZER_OTHER_BITNESS_BIN names no 64-bit build for the companion";
    ASSERT_TRUE(both.otherBin.empty() || both.installed);
    struct Hosts
    {
        const char* name;
        bool earlierOther; // the earlier menu's host is of the other bitness
        bool laterOther;
    };
    std::vector<Hosts> pairs = {{"two hosts of this bitness", false, false}};
    if (!both.otherBin.empty())
    {
        pairs.push_back({"the earlier menu's host of the other bitness", true, false});
        pairs.push_back({"the later menu's host of the other bitness", false, true});
    }
    const std::wstring companion = folder.Dir() + L"RaVedozud.exe";
    const std::wstring kitLog = folder.Dir() + L"RaVedozud.log";
    std::wstring tags;
    for (size_t i = 0; i < pairs.size(); ++i)
        tags += L"--tag\nearlier" + std::to_wstring(i) + L".txt=" + std::to_wstring(100 + i) +
                L"\n--tag\nlater" + std::to_wstring(i) + L".txt=" + std::to_wstring(200 + i) +
                L"\n";
    WriteTextFile(folder.Dir() + L"RaVedozud.args", tags);
    for (const bool onKit : {true, false})
    {
        SCOPED_TRACE(onKit ? "the companion on the kit"
                           : "the tests' companion without the feature");
        const std::wstring exe = onKit ? L"kit_test_companion.exe" : L"test_companion.exe";
        ASSERT_TRUE(CopyFileW((kitBin + exe).c_str(), companion.c_str(), FALSE));
        if (onKit)
            ASSERT_TRUE(CopyFileW((kitBin + L"RiVudezerKit.dll").c_str(),
                                  (folder.Dir() + L"RiVudezerKit.dll").c_str(), FALSE));
        else
            ConfigureUpdatingCompanion({KitFeatures(0)});
        const KitCompanionStopper stopper{onKit ? companion : std::wstring()};
        StartHost(SampleFile(L"warm.txt"), L"");
        CheckHosts();
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            SCOPED_TRACE(pairs[i].name);
            const std::wstring earlierFile = L"earlier" + std::to_wstring(i) + L".txt";
            const std::wstring laterFile = L"later" + std::to_wstring(i) + L".txt";
            const std::vector<std::wstring> logBefore =
                LinesOf(onKit ? ReadTextFile(kitLog) : folder.Log());
            const std::wstring goEarlier = folder.Dir() + L"invoke-earlier";
            const std::wstring goLater = folder.Dir() + L"invoke-later";
            DeleteFileW(goEarlier.c_str());
            DeleteFileW(goLater.c_str());
            const size_t earlier = StartHost(SampleFile(earlierFile),
                                             L"--invoke 1 --invoke-when \"" + goEarlier + L"\"",
                                             pairs[i].earlierOther ? both.otherBin : BinDir());
            if (!onKit)
                reports[earlier].invokeCode = NotServedCode;
            ASSERT_TRUE(WaitForLine(earlier, L"query ", 20000));
            const size_t later =
                StartHost(SampleFile(laterFile), L"--invoke 1 --invoke-when \"" + goLater + L"\"",
                          pairs[i].laterOther ? both.otherBin : BinDir());
            ASSERT_TRUE(WaitForLine(later, L"query ", 20000));
            // Both menus are open; the earlier one's command goes first.
            folder.WriteFile(L"invoke-earlier", L"go");
            ASSERT_TRUE(WaitForLine(earlier, L"invoke ", 20000));
            folder.WriteFile(L"invoke-later", L"go");
            CheckHosts();
            EXPECT_EQ(ShownBy(earlier), L"Open " + earlierFile);
            EXPECT_EQ(ShownBy(later), L"Open " + laterFile);

            // What the companion got since this pair began: the kit's
            // command lines, or the commands written and the turn section's
            // words the tests' companion logs after each.
            const std::wstring commandText =
                L"<LumoClientMessage><Command>1</Command></LumoClientMessage>";
            std::vector<std::wstring> got;
            WaitUntil(
                [&] {
                    const std::vector<std::wstring> lines =
                        LinesOf(onKit ? ReadTextFile(kitLog) : folder.Log());
                    got.clear();
                    for (size_t line = logBefore.size(); line < lines.size(); ++line)
                        if (onKit
                                ? lines[line].rfind(L"command ", 0) == 0
                                : lines[line] == commandText || lines[line].rfind(L"HELD ", 0) == 0)
                            got.push_back(lines[line]);
                    return got.size() >= 2;
                },
                5000);
            if (onKit)
            {
                const std::vector<std::wstring> expected = {
                    L"command " + std::to_wstring(100 + i) + L" " + earlierFile,
                    L"command " + std::to_wstring(200 + i) + L" " + laterFile};
                EXPECT_EQ(got, expected) << Narrow(ReadTextFile(kitLog));
            }
            else
            {
                // Only the later menu's command, naming the conversation
                // served.
                ASSERT_EQ(got.size(), 2u) << Narrow(folder.Log());
                EXPECT_EQ(got[0], commandText);
                LONG heldFor = 0;
                LONG served = 0;
                ASSERT_EQ(swscanf(got[1].c_str(), L"HELD %ld SERVED %ld", &heldFor, &served), 2)
                    << Narrow(got[1]);
                EXPECT_NE(heldFor, 0);
                EXPECT_EQ(heldFor, served);
            }
        }
        if (onKit)
        {
            EXPECT_EQ(RunProgram(L"\"" + companion + L"\" --stop", 20000).exitCode, 0u);
        }
    }
}

// The companion on the kit is slow to look (its process paged out or
// starved of the processor) while the command of a menu another host has
// asked past stands: it reads the command only after the grace period, when
// the send section no longer says the command stands. The command still
// reaches the command callback with its own menu's tag and path, not with
// those of the menu answered last.
TEST_F(HostProcessesTest, ACommandTheKitReadsLateReachesItsOwnMenu)
{
    const BothBitnesses both(folder);
    const std::wstring kitBin = sizeof(void*) == 8 ? BinDir() : both.otherBin;
    if (kitBin.empty())
        GTEST_SKIP() << "RIVUDEZER_OTHER_BITNESS_BIN names no 64-bit build for the companion";
    const std::wstring companion = folder.Dir() + L"RaVedozud.exe";
    const std::wstring kitLog = folder.Dir() + L"RaVedozud.log";
    ASSERT_TRUE(CopyFileW((kitBin + L"kit_test_companion.exe").c_str(), companion.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((kitBin + L"RiVudezerKit.dll").c_str(),
                          (folder.Dir() + L"RiVudezerKit.dll").c_str(), FALSE));
    WriteTextFile(folder.Dir() + L"RaVedozud.args",
                  L"--tag\nearlier.txt=100\n--tag\nlater.txt=200\n");
    const KitCompanionStopper stopper{companion};
    StartHost(SampleFile(L"warm.txt"), L"");
    CheckHosts();

    const std::wstring go = folder.Dir() + L"invoke-now";
    DeleteFileW(go.c_str());
    const size_t earlier =
        StartHost(SampleFile(L"earlier.txt"), L"--invoke 1 --invoke-when \"" + go + L"\"");
    ASSERT_TRUE(WaitForLine(earlier, L"query ", 20000));
    const size_t later = StartHost(SampleFile(L"later.txt"), L"--hold-ms 300");
    ASSERT_TRUE(WaitForLine(later, L"done", 20000));
    {
        const SuspendedProcesses slow(L"RaVedozud.exe");
        ASSERT_GT(slow.Threads(), 0u);
        folder.WriteFile(L"invoke-now", L"go");
        ASSERT_TRUE(WaitForLine(earlier, L"invoke ", 20000));
        Sleep(CommandGraceMs + 300);
    }
    CheckHosts();
    EXPECT_EQ(ShownBy(earlier), L"Open earlier.txt");
    EXPECT_EQ(ShownBy(later), L"Open later.txt");
    std::vector<std::wstring> commands;
    WaitUntil(
        [&] {
            commands.clear();
            for (const std::wstring& line : LinesOf(ReadTextFile(kitLog)))
                if (line.rfind(L"command ", 0) == 0)
                    commands.push_back(line);
            return !commands.empty();
        },
        5000);
    EXPECT_EQ(commands, std::vector<std::wstring>{L"command 100 earlier.txt"})
        << Narrow(ReadTextFile(kitLog));
    EXPECT_EQ(RunProgram(L"\"" + companion + L"\" --stop", 20000).exitCode, 0u);
}
