#include "LinkFixture.h"
#include "protocol/Protocol.h"

#include "link/DesktopChannel.h"
#include "link/MenuUpdateSession.h"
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
// The unload request as a companion reads it.
const wchar_t* const UnloadText =
    L"<LumoClientMessage><Command>Unload</Command></LumoClientMessage>";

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
    registration.SetPath(first + L"RiVudezer.dll");
    ASSERT_FALSE(IsCompanionRunning()) << "a companion from elsewhere runs";

    OpenLinkNow();
    OwnedProcess started = OwnedProcess::FromPidFile(first + L"pid.txt", 15000);
    ASSERT_TRUE(started) << "the companion was not started";
    EXPECT_TRUE(WaitUntil([] { return IsCompanionRunning(); }, 10000));
    ASSERT_TRUE(TheLinkState().linkOpen.load());
    ASSERT_TRUE(TheLinkState().companionPath);
    EXPECT_EQ(std::wstring(TheLinkState().companionPath.Get()), first + CompanionFileName);

    // While the link is open a set-up reads nothing and creates nothing: the
    // moved registration is not seen, and the running companion is enough.
    DesktopChannel* const channel = TheLinkState().channel.get();
    registration.SetPath(second + L"RiVudezer.dll");
    OpenLinkNow();
    EXPECT_EQ(TheLinkState().channel.get(), channel);
    EXPECT_EQ(std::wstring(TheLinkState().companionPath.Get()), first + CompanionFileName);

    UniqueMenu menu(CreatePopupMenu());
    TheLinkState().hostMenu.store(menu.Get());
    EXPECT_TRUE(CloseCompanionLink());
    DWORD exitCode = 99;
    ASSERT_TRUE(started.WaitForExit(10000, exitCode)) << "the companion did not see Unload";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadTextFile(first + L"log.txt"), std::wstring(UnloadText) + L"\n");
    EXPECT_EQ(CountLines(ReadTextFile(first + L"pid.txt")), 1u) << "started more than once";
    EXPECT_FALSE(TheLinkState().linkOpen.load());
    EXPECT_EQ(TheLinkState().channel.get(), nullptr);
    EXPECT_FALSE(TheLinkState().companionPath);
    EXPECT_EQ(TheLinkState().hostMenu.load(), nullptr);

    // The next set-up starts from scratch: it reads the registration again
    // and starts the companion, which has exited.
    OpenLinkNow();
    OwnedProcess restarted = OwnedProcess::FromPidFile(second + L"pid.txt", 15000);
    ASSERT_TRUE(restarted) << "the companion was not started again";
    EXPECT_EQ(std::wstring(TheLinkState().companionPath.Get()), second + CompanionFileName);
    EXPECT_NE(TheLinkState().channel.get(), nullptr);
    CloseCompanionLink();
    ASSERT_TRUE(restarted.WaitForExit(10000, exitCode));
    EXPECT_EQ(exitCode, 0u);
}

TEST_F(LinkFixture, CloseOnAClosedLinkOnlyForgetsTheMenu)
{
    PeerSections peer;
    peer.ClearSend();
    UniqueMenu menu(CreatePopupMenu());
    TheLinkState().hostMenu.store(menu.Get());

    CloseCompanionLink();

    EXPECT_EQ(TheLinkState().hostMenu.load(), nullptr);
    EXPECT_EQ(peer.Request(), L"");
    EXPECT_EQ(TheLinkState().channel.get(), nullptr);
}

// What a companion reads in the send section when the link closes: the unload
// request word for word, and nothing after it.
TEST_F(LinkFixture, CloseSendsTheUnloadRequestThroughTheSendSection)
{
    registration.RemoveKey();
    PeerSections peer;
    peer.ClearSend();
    peer.ClearReceive();
    OpenLinkNow();
    ASSERT_TRUE(TheLinkState().linkOpen.load());

    EXPECT_TRUE(CloseCompanionLink());

    const std::wstring unload = UnloadText;
    EXPECT_EQ(peer.Request(), unload);
    for (size_t i = unload.size(); i < SendUnits; ++i)
        ASSERT_EQ(peer.SendUnits()[i], L'\0') << "unit " << i;
}

// Once another process has asked for a menu, the companion serves that
// process: an unload request from this one would end the other's updates.
TEST_F(LinkFixture, CloseSaysNothingWhileAnotherProcessHasTheConversation)
{
    registration.RemoveKey();
    PeerSections peer;
    OpenLinkNow();
    peer.ClearSend();
    {
        const LogonTurnSection elsewhere;
        LogonTurn otherProcess(elsewhere, GetTickCount64());
        ASSERT_TRUE(otherProcess);
        otherProcess.StartConversation();
    }
    EXPECT_TRUE(CloseCompanionLink());
    EXPECT_FALSE(TheLinkState().linkOpen.load());
    EXPECT_EQ(peer.Request(), L"");
}

TEST_F(LinkFixture, WithoutARegistrationTheLinkOpensButStartsNothing)
{
    registration.RemoveKey();
    const std::wstring decoy = Folder(L"decoy");
    InstallStartableCompanion(decoy);

    OpenLinkNow();
    EXPECT_TRUE(TheLinkState().linkOpen.load());
    EXPECT_NE(TheLinkState().channel.get(), nullptr);
    EXPECT_FALSE(TheLinkState().companionPath);
    EXPECT_FALSE(IsCompanionRunning());
}

// The registration may name a folder far longer than any program path the
// shell can start; it must never be handed to the shell.
TEST_F(LinkFixture, ACompanionPathTooLongToStartIsNotStarted)
{
    registration.SetPath(L"C:\\" + std::wstring(1006, L'f') + L"\\RiVudezer.dll");
    ASSERT_FALSE(IsCompanionRunning()) << "a companion from elsewhere runs";

    OpenLinkNow();
    EXPECT_TRUE(TheLinkState().linkOpen.load());
    ASSERT_TRUE(TheLinkState().companionPath);
    EXPECT_EQ(wcslen(TheLinkState().companionPath.Get()),
              3u + 1006u + 1u + wcslen(CompanionFileName));
    EXPECT_FALSE(IsCompanionRunning());
}

// Stand-ins for the update thread, started through the link as the real one
// is: one that blocks in the channel's unlimited wait, and one that holds on
// to the channel as a thread between a reply and its acknowledgement does.
struct StandInThread
{
    std::atomic<int> waitResult{-1};
    std::atomic<bool> release{false};

    static DWORD WINAPI Wait(void* parameter) noexcept
    {
        const auto* session = static_cast<const MenuUpdateSession*>(parameter);
        Self().waitResult.store(session->channel->WaitForReply(ReplyClosingTag));
        return 0;
    }
    static DWORD WINAPI Hold(void*) noexcept
    {
        while (!Self().release.load())
            Sleep(10);
        return 0;
    }
    static StandInThread& Self()
    {
        static StandInThread self;
        return self;
    }
};

bool StartStandIn(LPTHREAD_START_ROUTINE routine)
{
    const LinkTurn turn(GetTickCount64());
    const LogonTurnSection* turns = LogonTurns(turn);
    if (!turn || turns == nullptr)
        return false;
    const LogonTurn logonTurn(*turns, GetTickCount64());
    return StartMenuUpdates(turn, logonTurn, routine, nullptr);
}

TEST_F(LinkFixture, SecondOpenEndsTheUpdateWait)
{
    registration.RemoveKey();
    OpenLinkNow();
    ASSERT_NE(TheLinkState().channel.get(), nullptr);
    StandInThread& standIn = StandInThread::Self();
    standIn.waitResult.store(-1);

    ASSERT_TRUE(StartStandIn(&StandInThread::Wait));
    ASSERT_TRUE(WaitUntil([] { return TheLinkState().channel->IsWaitInProgress(); }, 5000));

    OpenLinkNow();
    EXPECT_FALSE(AreMenuUpdatesRunning());
    EXPECT_EQ(standIn.waitResult.load(), 1);
    EXPECT_TRUE(TheLinkState().linkOpen.load());
    EXPECT_FALSE(TheLinkState().channel->IsCancelRequested());
}

// An update thread that stays between a reply and its acknowledgement keeps
// the channel: the close leaves the link and its menu as they are, and the
// next close, once the thread has gone, completes it.
TEST_F(LinkFixture, CloseWaitsOutAnUpdateThreadInsideTheChannel)
{
    registration.RemoveKey();
    OpenLinkNow();
    DesktopChannel* const channel = TheLinkState().channel.get();
    ASSERT_NE(channel, nullptr);
    PeerSections peer;
    peer.ClearSend();
    UniqueMenu menu(CreatePopupMenu());
    {
        const LinkTurn turn(GetTickCount64());
        SetMenuTarget(turn, menu.Get(), 100);
    }
    StandInThread& standIn = StandInThread::Self();
    standIn.release.store(false);
    ASSERT_TRUE(StartStandIn(&StandInThread::Hold));

    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(CloseCompanionLink());
    EXPECT_LT(GetTickCount64() - start, 10000u) << "the close did not give up";
    EXPECT_TRUE(TheLinkState().linkOpen.load());
    EXPECT_EQ(TheLinkState().channel.get(), channel);
    EXPECT_EQ(TheLinkState().hostMenu.load(), menu.Get()) << "a kept link lost its menu";
    EXPECT_EQ(peer.Request(), L"") << "Unload sent while a thread was inside";

    standIn.release.store(true);
    ASSERT_TRUE(WaitUntil([] { return !AreMenuUpdatesRunning(); }, 5000));
    EXPECT_TRUE(CloseCompanionLink());
    EXPECT_FALSE(TheLinkState().linkOpen.load());
    EXPECT_EQ(TheLinkState().channel.get(), nullptr);
    EXPECT_EQ(TheLinkState().hostMenu.load(), nullptr);
    EXPECT_EQ(peer.Request(), UnloadRequest);
}

// Each set-up initialises COM on its thread; the close balances it on that
// thread and leaves another thread's initialisation with that thread.
TEST_F(LinkFixture, ComInitialisationIsBalancedOnItsOwnThread)
{
    registration.RemoveKey();
    // What CoInitializeEx for the free-threaded model answers afterwards: S_OK
    // once nothing holds the thread's single-threaded apartment any more.
    auto mtaAnswer = [] { return ComApartment(COINIT_MULTITHREADED).Result(); };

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
        // COM is entered and left by hand on this thread on purpose: which
        // initialisation the close balances, and on which thread, is what
        // the scenarios check, so no holder may balance it for them.
        std::thread opener([&] {
            if (scenario.threadUsesComItself)
                CoInitialize(nullptr);
            {
                const LinkTurn turn(GetTickCount64());
                OpenCompanionLink(turn);
            }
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
