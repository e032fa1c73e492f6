#include "LinkFixture.h"

#include "link/Messages.h"
#include "platform/Raii.h"
#include "support/PeerSections.h"

#include <objbase.h>

#include <atomic>
#include <future>
#include <thread>

// Setting the link up, keeping it, and letting it go, with real companion
// processes started through the shell.

namespace
{
size_t CountLines(const std::wstring& text)
{
    size_t lines = 0;
    for (wchar_t unit : text)
        lines += unit == L'\n';
    return lines;
}

// A companion copy in dir that the link starts by itself; its options come
// from the .args file beside it.
void InstallStartableCompanion(const std::wstring& dir)
{
    InstallCompanionCopy(
        dir, CompanionFileName,
        {L"--log " + dir + L"log.txt", L"--pid " + dir + L"pid.txt", L"--lifetime-ms 60000"});
}
} // namespace

TEST_F(LinkFixture, StartsTheCompanionKeepsTheLinkAndSaysUnload)
{
    const std::wstring first = Folder(L"first");
    const std::wstring second = Folder(L"second");
    InstallStartableCompanion(first);
    InstallStartableCompanion(second);
    registration_.SetPath(first + L"RiVudezer.dll");
    ASSERT_FALSE(IsCompanionRunning()) << "a companion from elsewhere runs";

    OpenCompanionLink();
    OwnedProcess started = OwnedProcess::FromPidFile(first + L"pid.txt", 15000);
    ASSERT_TRUE(started) << "the companion was not started";
    EXPECT_TRUE(WaitUntil([] { return IsCompanionRunning(); }, 10000));
    ASSERT_TRUE(linkState.linkOpen.load());
    ASSERT_TRUE(linkState.companionPath);
    EXPECT_EQ(std::wstring(linkState.companionPath.Get()), first + CompanionFileName);

    // While the link is open a set-up reads nothing and creates nothing: the
    // moved registration is not seen, and the running companion is enough.
    DesktopChannel* const channel = linkState.channel.get();
    registration_.SetPath(second + L"RiVudezer.dll");
    OpenCompanionLink();
    EXPECT_EQ(linkState.channel.get(), channel);
    EXPECT_EQ(std::wstring(linkState.companionPath.Get()), first + CompanionFileName);

    UniqueMenu menu(CreatePopupMenu());
    linkState.hostMenu.store(menu.Get());
    CloseCompanionLink();
    DWORD exitCode = 99;
    ASSERT_TRUE(started.WaitForExit(10000, exitCode)) << "the companion did not see Unload";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadTextFile(first + L"log.txt"), std::wstring(UnloadRequest) + L"\n");
    EXPECT_EQ(CountLines(ReadTextFile(first + L"pid.txt")), 1u) << "started more than once";
    EXPECT_FALSE(linkState.linkOpen.load());
    EXPECT_EQ(linkState.channel.get(), nullptr);
    EXPECT_FALSE(linkState.companionPath);
    EXPECT_EQ(linkState.hostMenu.load(), nullptr);

    // The next set-up starts from scratch: it reads the registration again
    // and starts the companion, which has exited.
    OpenCompanionLink();
    OwnedProcess restarted = OwnedProcess::FromPidFile(second + L"pid.txt", 15000);
    ASSERT_TRUE(restarted) << "the companion was not started again";
    EXPECT_EQ(std::wstring(linkState.companionPath.Get()), second + CompanionFileName);
    EXPECT_NE(linkState.channel.get(), nullptr);
    CloseCompanionLink();
    ASSERT_TRUE(restarted.WaitForExit(10000, exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST_F(LinkFixture, CloseOnAClosedLinkOnlyForgetsTheMenu)
{
    PeerSections peer;
    peer.ClearSend();
    UniqueMenu menu(CreatePopupMenu());
    linkState.hostMenu.store(menu.Get());

    CloseCompanionLink();

    EXPECT_EQ(linkState.hostMenu.load(), nullptr);
    EXPECT_EQ(peer.Request(), L"");
    EXPECT_EQ(linkState.channel.get(), nullptr);
}

TEST_F(LinkFixture, WithoutARegistrationTheLinkOpensButStartsNothing)
{
    registration_.RemoveKey();
    const std::wstring decoy = Folder(L"decoy");
    InstallStartableCompanion(decoy);

    OpenCompanionLink();
    EXPECT_TRUE(linkState.linkOpen.load());
    EXPECT_NE(linkState.channel.get(), nullptr);
    EXPECT_FALSE(linkState.companionPath);
    EXPECT_FALSE(IsCompanionRunning());
}

// The registration may name a folder far longer than any program path the
// shell can start; it must never be handed to the shell.
TEST_F(LinkFixture, ACompanionPathTooLongToStartIsNotStarted)
{
    registration_.SetPath(L"C:\\" + std::wstring(1006, L'f') + L"\\RiVudezer.dll");
    ASSERT_FALSE(IsCompanionRunning()) << "a companion from elsewhere runs";

    OpenCompanionLink();
    EXPECT_TRUE(linkState.linkOpen.load());
    ASSERT_TRUE(linkState.companionPath);
    EXPECT_EQ(wcslen(linkState.companionPath.Get()), 3u + 1006u + 1u + wcslen(CompanionFileName));
    EXPECT_FALSE(IsCompanionRunning());
}

// A stand-in for the update thread, marked running as the real one is, that
// blocks in the channel's unlimited wait.
TEST_F(LinkFixture, SecondOpenEndsTheUpdateWait)
{
    registration_.RemoveKey();
    OpenCompanionLink();
    ASSERT_NE(linkState.channel.get(), nullptr);

    linkState.updateThreadRunning.store(true);
    std::atomic<int> waitResult{-1};
    std::thread waiter([&] {
        waitResult.store(linkState.channel->WaitForReply(ReplyClosingTag));
        linkState.updateThreadRunning.store(false);
    });
    ASSERT_TRUE(WaitUntil([] { return linkState.channel->IsWaitInProgress(); }, 5000));

    OpenCompanionLink();
    EXPECT_FALSE(linkState.updateThreadRunning.load());
    waiter.join();
    EXPECT_EQ(waitResult.load(), 1);
    EXPECT_TRUE(linkState.linkOpen.load());
}

// An update thread that stays between a reply and its acknowledgement keeps
// the channel: the close leaves the link as it is, and the next close, once
// the thread has gone, completes it.
TEST_F(LinkFixture, CloseWaitsOutAnUpdateThreadInsideTheChannel)
{
    registration_.RemoveKey();
    OpenCompanionLink();
    DesktopChannel* const channel = linkState.channel.get();
    ASSERT_NE(channel, nullptr);
    PeerSections peer;
    peer.ClearSend();

    linkState.updateThreadRunning.store(true);
    std::atomic<bool> release{false};
    std::thread applying([&] {
        while (!release.load())
            Sleep(10);
        linkState.updateThreadRunning.store(false);
    });

    CloseCompanionLink();
    EXPECT_TRUE(linkState.linkOpen.load());
    EXPECT_EQ(linkState.channel.get(), channel);
    EXPECT_EQ(peer.Request(), L"") << "Unload sent while a thread was inside";

    release.store(true);
    applying.join();
    CloseCompanionLink();
    EXPECT_FALSE(linkState.linkOpen.load());
    EXPECT_EQ(linkState.channel.get(), nullptr);
    EXPECT_EQ(peer.Request(), UnloadRequest);
}

// Each set-up initialises COM on its thread; the close balances it on that
// thread and leaves another thread's initialisation with that thread.
TEST_F(LinkFixture, ComInitialisationIsBalancedOnItsOwnThread)
{
    registration_.RemoveKey();
    // What CoInitializeEx for the free-threaded model answers afterwards: S_OK
    // once nothing holds the thread's single-threaded apartment any more.
    auto mtaAnswer = [] {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(result))
            CoUninitialize();
        return result;
    };

    struct Scenario
    {
        const char* what;
        bool threadUsesComItself;
        bool closeOnOpeningThread;
        HRESULT afterClose;
    };
    const Scenario scenarios[] = {
        {"close on the opening thread", false, true, S_OK},
        {"the thread's own apartment is kept", true, true, RPC_E_CHANGED_MODE},
        {"close on another thread", false, false, RPC_E_CHANGED_MODE},
    };
    for (const Scenario& scenario : scenarios)
    {
        SCOPED_TRACE(scenario.what);
        std::promise<void> opened, closed;
        std::future<void> closedSignal = closed.get_future();
        HRESULT afterClose = E_FAIL;
        HRESULT afterOwnUninitialize = E_FAIL;
        std::thread opener([&] {
            if (scenario.threadUsesComItself)
                CoInitialize(nullptr);
            OpenCompanionLink();
            if (scenario.closeOnOpeningThread)
                CloseCompanionLink();
            opened.set_value();
            closedSignal.wait();
            afterClose = mtaAnswer();
            if (scenario.threadUsesComItself || !scenario.closeOnOpeningThread)
                CoUninitialize();
            afterOwnUninitialize = mtaAnswer();
        });
        opened.get_future().wait();
        CloseCompanionLink();
        closed.set_value();
        opener.join();
        EXPECT_EQ(afterClose, scenario.afterClose);
        EXPECT_EQ(afterOwnUninitialize, S_OK);
    }
}
