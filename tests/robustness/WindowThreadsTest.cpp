// Explorer runs every folder window and the desktop on a thread of its own in
// one process. Here three window threads, each its own single-threaded
// apartment with its own handler objects, right-click different files at the
// same time, round after round, while another thread keeps asking whether the
// DLL may unload. The companion is a real process that the handler starts
// itself; it writes the file's name into every caption and logs "OVERLAP"
// when a menu request comes while its reply to an earlier one is still
// unread. Every menu shown must be its own file's, no second request may ever
// be outstanding, nothing may crash or leak, and afterwards a single
// right-click gets its own menu at once and the DLL leaves the process.

#include "support/ResourceMeter.h"

#include "support/CompanionFolder.h"
#include "support/LoadedServer.h"
#include "support/MenuReader.h"
#include "support/PeerSections.h"
#include "support/TestPaths.h"
#include "support/TestText.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int WindowThreads = 3;
constexpr int Rounds = 15;
// Handles a run may gain for good without leaking: the platform's own helpers
// that come up once, on first use, on the new threads.
constexpr long long HandleSlack = 16;
constexpr ULONGLONG QueryBoundMs = 12000;

const wchar_t* const MenuTemplate =
    L"<LumoMessage><Status>Success</Status><menubar value=\"Corvane\" enabled=\"true\">"
    L"<item value=\"Open %FILE%\" enabled=\"true\"/>"
    L"<item value=\"Copy %FILE%\" enabled=\"true\"/></menubar></LumoMessage>";

// The first entry of the companion's submenu, the placeholder's caption, or
// what went wrong.
std::wstring Shown(HMENU menu, HRESULT result)
{
    if (FAILED(result))
        return L"failed";
    if (HRESULT_CODE(result) == 0)
        return L"nothing";
    return ShownCaption(menu);
}

struct RightClick
{
    std::wstring shown;
    ULONGLONG queryMs = 0;
    ULONGLONG releaseMs = 0;
};

RightClick RightClickOnce(const LoadedServer& dll, const std::wstring& file, bool invoke)
{
    RightClick click;
    ComPtr<IContextMenu> handler = dll.NewHandlerFor({file});
    if (!handler)
    {
        click.shown = L"no handler";
        return click;
    }
    UniqueMenu menu(CreatePopupMenu());
    AppendMenuW(menu.Get(), MF_STRING, 1, L"Open");
    ULONGLONG start = GetTickCount64();
    const HRESULT result = handler->QueryContextMenu(menu.Get(), 0, 100, 200, CMF_EXPLORE);
    click.queryMs = GetTickCount64() - start;
    click.shown = Shown(menu.Get(), result);
    if (invoke && HRESULT_CODE(result) > 1)
    {
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof(info);
        info.lpVerb = MAKEINTRESOURCEA(1);
        handler->InvokeCommand(&info);
    }
    start = GetTickCount64();
    handler.Reset();
    click.releaseMs = GetTickCount64() - start;
    return click;
}
} // namespace

TEST(WindowThreads, EachWindowGetsItsOwnFilesMenuAndTheDllLeavesAtTheEnd)
{
    const ComApartment apartment;
    ASSERT_TRUE(apartment.Entered());
    const std::wstring files = MakeScratchDir(L"window-threads-files");
    std::vector<std::wstring> names;
    for (int i = 0; i < WindowThreads; ++i)
    {
        names.push_back(L"window" + std::to_wstring(i) + L".txt");
        WriteTextFile(files + names.back(), L"x");
    }
    PeerSections peer;
    peer.ClearReceive();
    peer.ClearSend();
    CompanionFolder companion(L"window-threads-companion");
    companion.Configure(
        {L"--reply " + companion.WriteFile(L"reply.xml", MenuTemplate), L"--ignore-unload 1"});
    companion.Register();

    LoadedServer dll(LoadedServer::BuiltPath());
    ASSERT_TRUE(dll.Loaded());

    // One right-click first starts the companion and sets up what the
    // platform sets up once, before anything is counted.
    EXPECT_EQ(RightClickOnce(dll, files + names[0], false).shown, L"Open " + names[0]);
    ASSERT_TRUE(companion.WaitUntilRunning(5000));
    dll.CanUnloadNow();
    const ResourceSample before = SampleResources();

    std::atomic<bool> stopQuerying{false};
    std::atomic<unsigned> unloadQueries{0};
    std::thread querier([&] {
        while (!stopQuerying.load())
        {
            dll.CanUnloadNow();
            ++unloadQueries;
            Sleep(7);
        }
    });

    struct Outcome
    {
        int menus = 0;
        int placeholders = 0;
        std::vector<std::string> wrong;
        ULONGLONG slowestQueryMs = 0;
        ULONGLONG slowestReleaseMs = 0;
    };
    std::vector<Outcome> outcomes(WindowThreads);
    std::vector<std::thread> windows;
    for (int w = 0; w < WindowThreads; ++w)
    {
        windows.emplace_back([&, w] {
            const ComApartment windowApartment;
            Outcome& outcome = outcomes[w];
            for (int round = 0; round < Rounds; ++round)
            {
                const RightClick click = RightClickOnce(dll, files + names[w], round % 3 == 0);
                outcome.slowestQueryMs = std::max(outcome.slowestQueryMs, click.queryMs);
                outcome.slowestReleaseMs = std::max(outcome.slowestReleaseMs, click.releaseMs);
                if (click.shown == L"Open " + names[w])
                    ++outcome.menus;
                else if (click.shown == L"Corvane (*)")
                    ++outcome.placeholders;
                else
                    outcome.wrong.push_back("round " + std::to_string(round) + ": " +
                                            Narrow(click.shown));
            }
        });
    }
    for (std::thread& window : windows)
        window.join();
    stopQuerying.store(true);
    querier.join();

    for (int w = 0; w < WindowThreads; ++w)
    {
        SCOPED_TRACE("window thread " + std::to_string(w));
        const Outcome& outcome = outcomes[w];
        EXPECT_TRUE(outcome.wrong.empty())
            << outcome.wrong.size() << " right-clicks showed something else, first "
            << (outcome.wrong.empty() ? "" : outcome.wrong.front());
        EXPECT_GT(outcome.menus, 0) << "no right-click got its menu";
        EXPECT_LT(outcome.slowestQueryMs, QueryBoundMs);
        EXPECT_LT(outcome.slowestReleaseMs, QueryBoundMs);
        std::printf("window thread %d: %d menus, %d placeholders, slowest query %llu ms, slowest "
                    "release %llu ms\n",
                    w, outcome.menus, outcome.placeholders, outcome.slowestQueryMs,
                    outcome.slowestReleaseMs);
    }
    std::printf("%u unload queries\n", unloadQueries.load());
    EXPECT_EQ(companion.Log().find(L"OVERLAP"), std::wstring::npos)
        << "two menu requests were outstanding at once";

    // Afterwards one right-click gets its own menu at once, and lets go at
    // once.
    const RightClick last = RightClickOnce(dll, files + names[1], false);
    EXPECT_EQ(last.shown, L"Open " + names[1]);
    EXPECT_LT(last.queryMs, 2500u) << "the right-click waited for a reply as if nobody answered";
    EXPECT_LT(last.releaseMs, 1000u);

    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
    const ResourceSample after = SampleResources();
    EXPECT_EQ(after.userObjects, before.userObjects) << "menus left behind";
    EXPECT_LE(static_cast<long long>(after.handles) - static_cast<long long>(before.handles),
              HandleSlack)
        << "handles: " << before.handles << " before, " << after.handles << " after";

    // Unloads on purpose, to see that no thread of the DLL outlives it.
    dll.Unload();
    EXPECT_TRUE(WaitUntil([&] { return GetModuleHandleW(dll.Path().c_str()) == nullptr; }, 5000))
        << "a thread of the DLL outlived it";

    companion.Stop();
    companion.Unregister();
}
