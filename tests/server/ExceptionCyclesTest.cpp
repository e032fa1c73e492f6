// The C++ run-time's exception handling inside the DLL, with its replaced
// pieces (each thread's record of the exceptions it handles, the emergency
// pool given back at unload), on many host threads while the DLL is loaded
// and unloaded over and over: the way a host's window threads meet it.
//
// Every cycle loads the DLL with LoadLibrary, and several threads right-click
// with a reply the handler cannot use, so that the menu builder throws and
// catches inside the DLL on each of them; then the DLL is asked to unload and
// freed. Some threads live through every cycle (their records are made again
// after each unload), some end within their cycle (their records go as they
// end). Half the right-clicks are made while the thread handles exceptions of
// its own, two deep, which it then rethrows: the DLL's handling may not touch
// them. Nothing may crash (a crash ends this process), no exception may be
// lost, and no handle and no heap memory may be left behind per cycle.

#include "support/HandleCensus.h"
#include "support/InstalledServer.h"
#include "support/LoadedServer.h"
#include "support/PeerSections.h"
#include "support/ReplyText.h"
#include "support/ResourceMeter.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int LongLivedCount = 4;
constexpr int ShortLivedCount = 2;
constexpr unsigned WarmUpCycles = 2;
// Measured over the second half only: what the platform settles into during
// the first (COM's and the shell's caches on new threads) does not count.
constexpr unsigned HalfCycles = 5;
// A thread tries this many right-clicks at most for each one its reply has to
// reach: a right-click on another thread may cancel the wait of this one, as
// a new right-click in Explorer does.
constexpr int AttemptsPerRightClick = 25;
constexpr DWORD UnloadTimeoutMs = 5000;
// Handles the platform may open now and then over half the cycles.
constexpr size_t HandleSlack = 2;
// A record left per thread per cycle would be 40 bytes or more, 240 bytes a
// cycle and 1,200 over half the cycles.
constexpr long long HeapSlackBytes = 512;

// A reply whose menubar holds an entry without a caption: the builder throws
// on the host's thread and the handler adds nothing.
std::wstring DamagedReply()
{
    return ReplyText(L"Success", L"<menubar value=\"M\" enabled=\"true\"><item enabled=\"true\"/>"
                                 L"</menubar>");
}

// The companion, in this process on the sections: every menu request gets
// the damaged reply at once.
class DamagingCompanion
{
  public:
    explicit DamagingCompanion(PeerSections& sections)
        : peer(sections), reply(DamagedReply()), thread([this] { Run(); })
    {
    }
    ~DamagingCompanion()
    {
        stop = true;
        thread.join();
    }
    DamagingCompanion(const DamagingCompanion&) = delete;
    DamagingCompanion& operator=(const DamagingCompanion&) = delete;

  private:
    void Run()
    {
        while (!stop)
        {
            if (peer.ReceiveUnits()[0] == L'\0' &&
                peer.Request().find(L"<Command>GetMenu</Command>") != std::wstring::npos)
                peer.WriteReply(reply);
            Sleep(1);
        }
    }

    PeerSections& peer;
    const std::wstring reply;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// A host thread's own exception, with memory of its own.
struct HostError
{
    int depth;
    std::string text;
};

struct ThreadTally
{
    unsigned rightClicks = 0; // whose damaged reply the handler took
    unsigned missed = 0;      // right-clicks whose reply never reached the handler
    unsigned hostExceptionsLost = 0;
};

// One right-click whose reply the handler takes and cannot use, tried until
// the reply reaches the handler; false when it never did.
bool DamagedRightClick(const LoadedServer& server, const std::wstring& path, int thread)
{
    for (int attempt = 0; attempt < AttemptsPerRightClick; ++attempt)
    {
        ComPtr<IContextMenu> handler = server.NewHandlerFor(std::vector<std::wstring>{path});
        if (!handler)
            return false;
        UniqueMenu menu(CreatePopupMenu());
        AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
        const HRESULT result = handler->QueryContextMenu(menu.Get(), 0, 100, 0x7FFF, CMF_EXPLORE);
        // The damaged reply adds nothing; the no-reply placeholder adds one.
        if (SUCCEEDED(result) && HRESULT_CODE(result) == 0 && GetMenuItemCount(menu.Get()) == 1)
            return true;
        Sleep(5 + 7 * thread);
    }
    return false;
}

// The same from inside the handlers of two exceptions of the thread's own,
// which must come through it unchanged and be rethrown.
bool DamagedRightClickWhileHandling(const LoadedServer& server, const std::wstring& path,
                                    int thread, ThreadTally& tally)
{
    bool taken = false;
    bool intact = false;
    try
    {
        throw HostError{1, std::string(200, 'o')};
    }
    catch (const HostError& outer)
    {
        try
        {
            throw HostError{2, std::string(300, 'i')};
        }
        catch (const HostError& inner)
        {
            taken = DamagedRightClick(server, path, thread);
            // The exception this thread handles is still the innermost.
            try
            {
                std::rethrow_exception(std::current_exception());
            }
            catch (const HostError& current)
            {
                intact = &current == &inner && inner.depth == 2 && inner.text.size() == 300;
            }
        }
        intact = intact && outer.depth == 1 && std::uncaught_exceptions() == 0;
        try
        {
            throw;
        }
        catch (const HostError& again)
        {
            intact = intact && &again == &outer && again.text.size() == 200;
        }
    }
    catch (...)
    {
        intact = false;
    }
    intact = intact && std::current_exception() == nullptr && std::uncaught_exceptions() == 0;
    if (!intact)
        ++tally.hostExceptionsLost;
    return taken;
}

// A host thread's share of one cycle: a plain right-click and one while
// handling exceptions of its own.
void RightClicks(const LoadedServer& server, const std::wstring& path, int thread,
                 ThreadTally& tally)
{
    if (DamagedRightClick(server, path, thread))
        ++tally.rightClicks;
    else
        ++tally.missed;
    if (DamagedRightClickWhileHandling(server, path, thread, tally))
        ++tally.rightClicks;
    else
        ++tally.missed;
}

// Host threads that live through every cycle, each a single-threaded
// apartment as a window thread is, doing their right-clicks when a cycle
// starts.
class WindowThreads
{
  public:
    WindowThreads(int count, const std::wstring& samplePath)
        : path(samplePath), tallies(static_cast<size_t>(count))
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this, i] { Run(i); });
    }
    ~WindowThreads()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }
    WindowThreads(const WindowThreads&) = delete;
    WindowThreads& operator=(const WindowThreads&) = delete;

    // Runs one cycle's right-clicks on every thread against server.
    void RunCycle(const LoadedServer& server)
    {
        std::unique_lock<std::mutex> hold(lock);
        current = &server;
        finished = 0;
        ++generation;
        changed.notify_all();
        changed.wait(hold, [this] { return finished == threads.size(); });
        current = nullptr;
    }

    const std::vector<ThreadTally>& Tallies() const { return tallies; }

  private:
    void Run(int index)
    {
        const ComApartment apartment;
        unsigned seen = 0;
        for (;;)
        {
            const LoadedServer* server = nullptr;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || generation != seen; });
                if (stop)
                    return;
                seen = generation;
                server = current;
            }
            RightClicks(*server, path, index, tallies[static_cast<size_t>(index)]);
            {
                std::lock_guard<std::mutex> hold(lock);
                ++finished;
            }
            changed.notify_all();
        }
    }

    const std::wstring path;
    std::vector<ThreadTally> tallies;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable changed;
    const LoadedServer* current = nullptr;
    unsigned generation = 0;
    size_t finished = 0;
    bool stop = false;
};

class ExceptionCyclesTest : public testing::Test
{
  protected:
    // One cycle: load, right-click on every thread, unload. False when the
    // DLL did not load or did not leave the process.
    bool RunCycle(InstalledServer& server, WindowThreads& longLived)
    {
        auto loaded = std::make_unique<LoadedServer>(server.DllPath());
        if (!loaded->Loaded())
            return false;
        std::vector<std::thread> shortLived = StartShortLived(*loaded, server.SamplePath());
        longLived.RunCycle(*loaded);
        for (std::thread& thread : shortLived)
            thread.join();
        if (!WaitUntil([&] { return loaded->CanUnloadNow() == S_OK; }, UnloadTimeoutMs))
            return false;
        loaded.reset();
        return WaitUntil([&] { return GetModuleHandleW(server.DllPath().c_str()) == nullptr; },
                         UnloadTimeoutMs, 1);
    }

    // Threads that right-click and end, each a single-threaded apartment.
    std::vector<std::thread> StartShortLived(const LoadedServer& server, const std::wstring& path)
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < ShortLivedCount; ++i)
            threads.emplace_back([this, &server, path, i] {
                const ComApartment apartment;
                RightClicks(server, path, LongLivedCount + i, shortTallies[static_cast<size_t>(i)]);
            });
        return threads;
    }

    // The short-lived threads', one for each place, kept over the cycles.
    std::vector<ThreadTally> shortTallies{static_cast<size_t>(ShortLivedCount)};
};
} // namespace

TEST_F(ExceptionCyclesTest, ThrowingOnManyThreadsAcrossUnloadsLosesNothingAndLeavesNothing)
{
    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    PeerSections peer;
    InstalledServer server(L"exception-cycles");
    ASSERT_EQ(server.Failure(), L"");
    // The server's own hold on the DLL goes first, so that every cycle loads
    // it afresh.
    ASSERT_TRUE(server.Unload(UnloadTimeoutMs));
    DamagingCompanion companion(peer);
    WindowThreads longLived(LongLivedCount, server.SamplePath());

    unsigned unloaded = 0;
    const auto run = [&](unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            if (RunCycle(server, longLived))
                ++unloaded;
    };
    run(WarmUpCycles);
    run(HalfCycles);
    // The census's own memory stays alive from here on, and so comes before
    // the first sample of the heap and after the second.
    const HandleCensus middle = TakeHandleCensus();
    const size_t middleHeap = SampleResources().heapBytes;
    run(HalfCycles);
    const size_t lastHeap = SampleResources().heapBytes;
    const HandleCensus last = TakeHandleCensus();

    constexpr unsigned Cycles = WarmUpCycles + 2 * HalfCycles;
    EXPECT_EQ(unloaded, Cycles) << "the DLL did not load, or did not leave the process";
    std::vector<ThreadTally> tallies = longLived.Tallies();
    tallies.insert(tallies.end(), shortTallies.begin(), shortTallies.end());
    unsigned rightClicks = 0;
    unsigned missed = 0;
    unsigned lost = 0;
    for (const ThreadTally& tally : tallies)
    {
        rightClicks += tally.rightClicks;
        missed += tally.missed;
        lost += tally.hostExceptionsLost;
    }
    EXPECT_EQ(missed, 0u) << rightClicks << " right-clicks threw inside the DLL";
    EXPECT_EQ(rightClicks, 2 * Cycles * (LongLivedCount + ShortLivedCount));
    EXPECT_EQ(lost, 0u) << "host exceptions changed by the DLL's handling of its own";

    const HandleCensus growth = HandleGrowth(middle, last);
    for (const auto& [type, count] : growth)
        EXPECT_LE(count, HandleSlack)
            << "handles grew over " << HalfCycles << " cycles: " << DescribeHandles(growth);
    const long long heapGrowth =
        static_cast<long long>(lastHeap) - static_cast<long long>(middleHeap);
    EXPECT_LE(heapGrowth, HeapSlackBytes) << "heap bytes in use " << middleHeap << " -> "
                                          << lastHeap << " over " << HalfCycles << " cycles";
    RecordProperty("heap_bytes", std::to_string(middleHeap) + " -> " + std::to_string(lastHeap));
    RecordProperty("handle_growth", DescribeHandles(growth));
}

// While the DLL stays loaded, threads that met its exceptions and end give
// their records back as they end, not only at the unload: a host that keeps
// the DLL for weeks starts and ends window threads all day.
TEST_F(ExceptionCyclesTest, ThreadsThatEndGiveBackTheirRecordsWhileTheDllStaysLoaded)
{
    constexpr unsigned WarmUpRounds = 3;
    constexpr unsigned MeasuredRounds = 10;
    // A record left per ending thread: 40 bytes or more, 800 over the
    // measured rounds.
    constexpr long long RoundsHeapSlackBytes = 256;

    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    PeerSections peer;
    InstalledServer server(L"exception-threads");
    ASSERT_EQ(server.Failure(), L"");
    ASSERT_TRUE(server.Unload(UnloadTimeoutMs));
    DamagingCompanion companion(peer);
    auto loaded = std::make_unique<LoadedServer>(server.DllPath());
    ASSERT_TRUE(loaded->Loaded());

    const auto rounds = [&](unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            for (std::thread& thread : StartShortLived(*loaded, server.SamplePath()))
                thread.join();
    };
    rounds(WarmUpRounds);
    const HandleCensus before = TakeHandleCensus();
    const size_t beforeHeap = SampleResources().heapBytes;
    rounds(MeasuredRounds);
    const size_t afterHeap = SampleResources().heapBytes;
    const HandleCensus after = TakeHandleCensus();

    unsigned rightClicks = 0;
    for (const ThreadTally& tally : shortTallies)
    {
        rightClicks += tally.rightClicks;
        EXPECT_EQ(tally.missed, 0u);
        EXPECT_EQ(tally.hostExceptionsLost, 0u);
    }
    EXPECT_EQ(rightClicks, 2 * (WarmUpRounds + MeasuredRounds) * ShortLivedCount);
    const HandleCensus growth = HandleGrowth(before, after);
    for (const auto& [type, count] : growth)
        EXPECT_LE(count, HandleSlack) << "handles grew over " << MeasuredRounds
                                      << " rounds of threads: " << DescribeHandles(growth);
    const long long heapGrowth =
        static_cast<long long>(afterHeap) - static_cast<long long>(beforeHeap);
    EXPECT_LE(heapGrowth, RoundsHeapSlackBytes)
        << "heap bytes in use " << beforeHeap << " -> " << afterHeap << " over " << MeasuredRounds
        << " rounds of " << ShortLivedCount << " threads";
    RecordProperty("heap_bytes", std::to_string(beforeHeap) + " -> " + std::to_string(afterHeap));

    ASSERT_TRUE(WaitUntil([&] { return loaded->CanUnloadNow() == S_OK; }, UnloadTimeoutMs));
    loaded.reset();
    EXPECT_TRUE(WaitUntil([&] { return GetModuleHandleW(server.DllPath().c_str()) == nullptr; },
                          UnloadTimeoutMs, 1));
}
