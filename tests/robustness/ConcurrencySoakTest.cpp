// A companion floods the sections with replies while the shell's thread
// creates and releases handlers, builds and rebuilds menus and invokes
// commands, and another thread keeps asking the DLL whether it may unload,
// which closes the link under the handlers' feet. Bounded in right-clicks and
// in time. Nothing may crash (a crash ends this process), hang (a watchdog
// ends it), leak menus or handles, or leave a thread of the DLL behind: at the
// end the DLL agrees to unload and leaves the process.

#include "support/InstalledServer.h"
#include "support/MenuReader.h"
#include "support/ErrorBoxCloser.h"
#include "ReplyFuzzer.h"
#include "support/ResourceMeter.h"
#include "SectionReplies.h"

#include "identifiers/Identifiers.h"
#include "link/MenuExchange.h"
#include "support/PeerSections.h"
#include "support/ShellSelection.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr unsigned Seed = 0x534f414b;
constexpr int MaxRightClicks = 250;
constexpr DWORD SoakMs = 15000;
constexpr DWORD WatchdogMs = 90000;
constexpr UINT FirstCommandId = 100;
constexpr UINT LastCommandId = 0x7FFF;
// Handles a run may gain for good without leaking: the platform's own
// helpers that come up once, on first use, during the run.
constexpr long long HandleSlack = 8;

// Ends the process if the soak does not finish in time: a deadlock must fail
// the run, not hold it until the test driver gives up.
class Watchdog
{
  public:
    explicit Watchdog(DWORD timeoutMs)
        : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread([this, timeoutMs] {
              if (WaitForSingleObject(done.Get(), timeoutMs) != WAIT_OBJECT_0)
              {
                  std::fprintf(stderr, "the soak did not finish within %lu ms: deadlock\n",
                               timeoutMs);
                  std::fflush(stderr);
                  TerminateProcess(GetCurrentProcess(), 3);
              }
          })
    {
    }
    ~Watchdog()
    {
        SetEvent(done.Get());
        thread.join();
    }

  private:
    UniqueHandle done;
    std::thread thread;
};

// The companion's side, as fast as it can: a first reply to every menu
// request, and, while a menu is open, update replies whenever the receive
// section is its to write. An update that no thread takes is cleared by the
// next right-click before its request; the statuses are the exact ones, so
// that no reply gives a message box.
class FloodingCompanion
{
  public:
    explicit FloodingCompanion(PeerSections& sections) : peer(sections), thread([this] { Run(); })
    {
    }
    ~FloodingCompanion() { Stop(); }
    void Stop()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }
    void SetMenuOpen(bool open) { menuOpen.store(open); }
    unsigned FirstReplies() const { return firstReplies.load(); }
    unsigned Updates() const { return updates.load(); }
    // Unload requests seen: each is a teardown of the link by the unload
    // query while the run went on.
    unsigned Unloads() const { return unloads.load(); }

  private:
    void Run()
    {
        ReplyFuzzer fuzzer(Seed + 1);
        fuzzer.SetMessageBoxShare(0);
        fuzzer.SetNearMissStatusShare(0);
        std::wstring lastRequest;
        while (!stop.load())
        {
            const std::wstring request = peer.Request();
            if (request != lastRequest &&
                request.find(L"<Command>Unload</Command>") != std::wstring::npos)
                ++unloads;
            lastRequest = request;
            if (peer.ReceiveUnits()[0] == L'\0')
            {
                if (request.find(L"<Command>GetMenu</Command>") != std::wstring::npos)
                {
                    PlaceTakenReply(peer, fuzzer.MenuReply(4095));
                    ++firstReplies;
                }
                else if (menuOpen.load())
                {
                    PlaceTakenReply(peer, fuzzer.UpdateReply(40, 4095).text);
                    ++updates;
                }
            }
            Sleep(fuzzer.Below(3));
        }
    }

    PeerSections& peer;
    std::atomic<bool> stop{false};
    std::atomic<bool> menuOpen{false};
    std::atomic<unsigned> firstReplies{0};
    std::atomic<unsigned> updates{0};
    std::atomic<unsigned> unloads{0};
    std::thread thread;
};

// Asks the DLL whether it may unload, again and again, from its own thread.
class UnloadQuerier
{
  public:
    explicit UnloadQuerier(const InstalledServer& installed)
        : server(installed), thread([this] { Run(); })
    {
    }
    ~UnloadQuerier() { Stop(); }
    void Stop()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }
    unsigned Queries() const { return queries.load(); }
    unsigned Refusals() const { return refusals.load(); }

  private:
    void Run()
    {
        ReplyFuzzer fuzzer(Seed + 2);
        while (!stop.load())
        {
            const HRESULT answer = server.CanUnloadNow();
            ++queries;
            if (answer != S_OK)
                ++refusals;
            Sleep(fuzzer.Below(100));
        }
    }

    const InstalledServer& server;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> queries{0};
    std::atomic<unsigned> refusals{0};
    std::thread thread;
};

UniqueMenu HostMenu()
{
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.Get(), MF_STRING, FirstCommandId - 1, L"Open");
    AppendMenuW(menu.Get(), MF_STRING, FirstCommandId - 2, L"Properties");
    return menu;
}

HRESULT Invoke(IContextMenu* handler, unsigned offset)
{
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof(info);
    info.lpVerb = MAKEINTRESOURCEA(offset);
    return handler->InvokeCommand(&info);
}

// What is wrong with one right-click's menu, if anything: the handler's entries
// must be numbered within what QueryContextMenu reported, whatever the update
// thread does to them.
std::string MenuProblem(HMENU menu, HRESULT result, int hostEntries)
{
    if (FAILED(result))
        return "QueryContextMenu failed";
    const unsigned reported = HRESULT_CODE(result);
    const int added = GetMenuItemCount(menu) - hostEntries;
    if (reported == 0)
        return added == 0 ? "" : "entries added but none reported";
    if (added != 3)
        return std::to_string(added) + " entries added";
    const std::wstring outside =
        IdentifiersOutside(SubtreeShape(menu, 1), FirstCommandId, reported);
    return outside.empty() ? "" : "identifiers outside the reported range";
}
// One quiet right-click before a run, so that what the platform sets up once
// is in place before anything is counted; the link is closed again after it.
bool QuietRightClick(PeerSections& peer, const InstalledServer& server, ReplyFuzzer& fuzzer)
{
    PlaceLateAnswer(peer, server.SamplePath(), fuzzer.MenuReply(4095));
    ComPtr<IContextMenu> handler = server.NewHandler();
    if (!handler)
        return false;
    UniqueMenu menu = HostMenu();
    handler->QueryContextMenu(menu.Get(), 0, FirstCommandId, LastCommandId, CMF_EXPLORE);
    handler.Reset();
    server.CanUnloadNow();
    peer.ClearReceive();
    return true;
}

// What the right-clicks of one thread found, kept without the test framework's
// assertions so that window threads can gather it for the main thread.
struct SoakTally
{
    int rebuilt = 0;
    int invoked = 0;
    std::vector<std::string> problems;
};

// One right-click as hosts make them: the menu queried, kept open a while for
// the update thread, sometimes queried again on a fresh menu, sometimes an
// entry picked, then the handler released and the menu destroyed in either
// order. With a companion, it floods updates only while a menu is open.
void SoakRightClick(ComPtr<IContextMenu> handler, ReplyFuzzer& fuzzer, FloodingCompanion* companion,
                    const std::string& label, SoakTally& tally)
{
    if (!handler)
    {
        tally.problems.push_back(label + "no handler");
        return;
    }
    unsigned reported = 0;
    auto query = [&](HMENU menu, const char* what) {
        const HRESULT result =
            handler->QueryContextMenu(menu, 0, FirstCommandId, LastCommandId, CMF_EXPLORE);
        reported = SUCCEEDED(result) ? HRESULT_CODE(result) : 0;
        const std::string problem = MenuProblem(menu, result, 2);
        if (!problem.empty())
            tally.problems.push_back(label + what + problem);
        if (companion != nullptr)
            companion->SetMenuOpen(SUCCEEDED(result) && HRESULT_CODE(result) != 0);
    };
    UniqueMenu menu = HostMenu();
    query(menu.Get(), "");
    Sleep(fuzzer.Below(60));
    if (fuzzer.Chance(0.3))
    {
        UniqueMenu again = HostMenu();
        query(again.Get(), "rebuilt: ");
        ++tally.rebuilt;
        Sleep(fuzzer.Below(30));
    }
    if (companion != nullptr)
        companion->SetMenuOpen(false);
    if (fuzzer.Chance(0.4))
    {
        // An entry of the menu the companion still serves goes out; an
        // offset beyond the menu, and a command from a placeholder or from a
        // menu that another window has asked past, is refused.
        const unsigned offset = fuzzer.Below(20);
        const HRESULT invoked = Invoke(handler.Get(), offset);
        if (invoked != S_OK && invoked != MenuNotServedError &&
            !(invoked == E_INVALIDARG && offset >= reported))
            tally.problems.push_back(label + "InvokeCommand failed: " + std::to_string(invoked));
        ++tally.invoked;
    }
    if (fuzzer.Chance(0.5))
    {
        handler.Reset();
        menu.Reset();
    }
    else
    {
        menu.Reset();
        handler.Reset();
    }
}
} // namespace

// The unload query comes on another thread while a right-click waits for its
// reply: the link must stay open under the waiting right-click, which then
// takes its reply and builds its menu; the next unload query closes it.
TEST(ConcurrencySoak, AnUnloadQueryDuringARightClickLeavesItsLinkOpen)
{
    Watchdog watchdog(WatchdogMs);
    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    {
        PeerSections peer;
        InstalledServer server(L"robustness-unload-during-right-click");
        ASSERT_EQ(server.Failure(), L"");
        const std::wstring reply =
            L"<LumoMessage><Status>Success</Status><menubar value=\"M\" enabled=\"true\">"
            L"<item value=\"A\" enabled=\"true\"/></menubar></LumoMessage>";
        peer.ClearReceive();
        peer.ClearSend();

        HRESULT unloadAnswer = E_FAIL;
        std::wstring sentMeanwhile;
        std::thread querier([&] {
            if (!peer.WaitForRequest(
                    [](const std::wstring& text) {
                        return text.find(L"<Command>GetMenu</Command>") != std::wstring::npos;
                    },
                    5000))
                return;
            unloadAnswer = server.CanUnloadNow();
            sentMeanwhile = peer.Request();
            peer.WriteReply(reply);
        });

        ComPtr<IContextMenu> handler = server.NewHandler();
        ASSERT_TRUE(handler);
        UniqueMenu menu = HostMenu();
        const HRESULT result =
            handler->QueryContextMenu(menu.Get(), 0, FirstCommandId, LastCommandId, CMF_EXPLORE);
        querier.join();

        EXPECT_EQ(unloadAnswer, S_FALSE);
        EXPECT_NE(sentMeanwhile.find(L"<Command>GetMenu</Command>"), std::wstring::npos)
            << "sent while the right-click waited: " << sentMeanwhile;
        EXPECT_EQ(result, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2)) << "the reply was not taken";

        handler.Reset();
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
        EXPECT_NE(peer.Request().find(L"<Command>Unload</Command>"), std::wstring::npos);
        EXPECT_TRUE(server.Unload(5000));
    }
}

TEST(ConcurrencySoak, FloodedRepliesAndUnloadQueriesFromAnotherThread)
{
    Watchdog watchdog(WatchdogMs);
    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    {
        PeerSections peer;
        InstalledServer server(L"robustness-soak");
        ASSERT_EQ(server.Failure(), L"");
        ErrorBoxCloser closer;
        ReplyFuzzer fuzzer(Seed);
        ASSERT_TRUE(QuietRightClick(peer, server, fuzzer));
        const ResourceSample before = SampleResources();

        int rightClicks = 0;
        SoakTally tally;
        {
            FloodingCompanion companion(peer);
            UnloadQuerier querier(server);
            const ULONGLONG deadline = GetTickCount64() + SoakMs;
            for (; rightClicks < MaxRightClicks && GetTickCount64() < deadline; ++rightClicks)
                SoakRightClick(server.NewHandler(), fuzzer, &companion,
                               "right-click " + std::to_string(rightClicks) + ": ", tally);
            querier.Stop();
            companion.Stop();
            std::printf("%d right-clicks (%d rebuilt, %d invoked), %u first replies and %u "
                        "updates written, %u unload queries (%u refused, %u closed the link), "
                        "%u message boxes\n",
                        rightClicks, tally.rebuilt, tally.invoked, companion.FirstReplies(),
                        companion.Updates(), querier.Queries(), querier.Refusals(),
                        companion.Unloads(), closer.Closed());
            EXPECT_GT(companion.Unloads(), 0u) << "the link was never closed during the run";
        }
        EXPECT_TRUE(tally.problems.empty())
            << tally.problems.size() << " problems, first "
            << (tally.problems.empty() ? "" : tally.problems.front());

        // Everything released: the last unload query closes the link.
        peer.ClearReceive();
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
        const ResourceSample after = SampleResources();
        EXPECT_EQ(after.userObjects, before.userObjects) << "menus left behind";
        EXPECT_LE(static_cast<long long>(after.handles) - static_cast<long long>(before.handles),
                  HandleSlack)
            << "handles: " << before.handles << " before, " << after.handles << " after";
        EXPECT_TRUE(server.Unload(5000)) << "a thread of the DLL outlived the run";
    }
}

// The same flood with Explorer's shape: several window threads, each its own
// single-threaded apartment with its own handler objects, right-click at the
// same time while the unload query comes from yet another thread.
TEST(ConcurrencySoak, WindowThreadsWithAFloodingCompanion)
{
    constexpr int WindowThreads = 3;
    Watchdog watchdog(WatchdogMs);
    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    {
        PeerSections peer;
        InstalledServer server(L"robustness-soak-windows");
        ASSERT_EQ(server.Failure(), L"");
        ErrorBoxCloser closer;
        ReplyFuzzer warmUp(Seed + 20);
        ASSERT_TRUE(QuietRightClick(peer, server, warmUp));
        const ResourceSample before = SampleResources();

        std::vector<SoakTally> tallies(WindowThreads);
        std::vector<int> rightClicks(WindowThreads, 0);
        {
            FloodingCompanion companion(peer);
            companion.SetMenuOpen(true);
            UnloadQuerier querier(server);
            const ULONGLONG deadline = GetTickCount64() + SoakMs;
            std::vector<std::thread> windows;
            for (int w = 0; w < WindowThreads; ++w)
            {
                windows.emplace_back([&, w] {
                    const ComApartment windowApartment;
                    ReplyFuzzer fuzzer(Seed + 30 + w);
                    for (int& count = rightClicks[w];
                         count < MaxRightClicks / WindowThreads && GetTickCount64() < deadline;
                         ++count)
                        SoakRightClick(server.NewHandlerFor(server.SamplePath()), fuzzer, nullptr,
                                       "right-click " + std::to_string(count) + ": ", tallies[w]);
                });
            }
            for (std::thread& window : windows)
                window.join();
            querier.Stop();
            companion.Stop();
            std::printf("%d window threads, right-clicks %d/%d/%d, %u first replies and %u "
                        "updates written, %u unload queries (%u closed the link), %u message "
                        "boxes\n",
                        WindowThreads, rightClicks[0], rightClicks[1], rightClicks[2],
                        companion.FirstReplies(), companion.Updates(), querier.Queries(),
                        companion.Unloads(), closer.Closed());
        }
        for (int w = 0; w < WindowThreads; ++w)
        {
            EXPECT_GT(rightClicks[w], 0) << "window thread " << w;
            EXPECT_TRUE(tallies[w].problems.empty())
                << "window thread " << w << ": " << tallies[w].problems.size()
                << " problems, first "
                << (tallies[w].problems.empty() ? "" : tallies[w].problems.front());
        }

        peer.ClearReceive();
        EXPECT_EQ(server.CanUnloadNow(), S_OK);
        const ResourceSample after = SampleResources();
        EXPECT_EQ(after.userObjects, before.userObjects) << "menus left behind";
        EXPECT_LE(static_cast<long long>(after.handles) - static_cast<long long>(before.handles),
                  HandleSlack * 2)
            << "handles: " << before.handles << " before, " << after.handles << " after";
        EXPECT_TRUE(server.Unload(5000)) << "a thread of the DLL outlived the run";
    }
}
