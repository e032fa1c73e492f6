#include "LinkFixture.h"
#include "protocol/Protocol.h"

#include "link/DesktopChannel.h"
#include "link/MenuUpdateTarget.h"
#include "platform/Raii.h"
#include "support/PeerSections.h"

#include <objbase.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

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

    EXPECT_TRUE(CloseCompanionLink());
    DWORD exitCode = 99;
    ASSERT_TRUE(started.WaitForExit(10000, exitCode)) << "the companion did not see Unload";
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(ReadTextFile(first + L"log.txt"), std::wstring(UnloadText) + L"\n");
    EXPECT_EQ(CountLines(ReadTextFile(first + L"pid.txt")), 1u) << "started more than once";
    EXPECT_FALSE(TheLinkState().linkOpen.load());
    EXPECT_EQ(TheLinkState().channel.get(), nullptr);
    EXPECT_FALSE(TheLinkState().companionPath);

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

TEST_F(LinkFixture, CloseOnAClosedLinkSendsNothing)
{
    PeerSections peer;
    peer.ClearSend();

    EXPECT_TRUE(CloseCompanionLink());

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

// What the update thread is started with here: a target that does nothing
// with a reply, or one that holds on to it, as a thread between a reply and
// its acknowledgement does, until released.
struct StandInTarget : MenuUpdateTarget
{
    explicit StandInTarget(bool holds) : holdsReply(holds) {}
    void ApplyUpdate(const wchar_t*, Xml::ReusedDocument&) noexcept override
    {
        applying.store(true);
        while (holdsReply && !release.load())
            Sleep(10);
    }
    const bool holdsReply;
    std::atomic<bool> applying{false};
    std::atomic<bool> release{false};
};

// Starts the update thread for target on the conversation this process has
// just started, as an exchange does once its reply is acknowledged.
bool StartUpdatesFor(std::shared_ptr<StandInTarget> target)
{
    const LinkTurn linkTurn(GetTickCount64());
    if (!linkTurn)
        return false;
    const HeldLinkTurn& turn = *linkTurn.Held();
    const LogonTurnSection* turns = LogonTurns(turn);
    if (turns == nullptr)
        return false;
    LogonTurn logonTurn(*turns, GetTickCount64());
    StartConversation(turn, logonTurn);
    return StartMenuUpdates(turn, logonTurn, std::move(target));
}

TEST_F(LinkFixture, SecondOpenEndsTheUpdateWait)
{
    registration.RemoveKey();
    OpenLinkNow();
    ASSERT_NE(TheLinkState().channel.get(), nullptr);
    ASSERT_TRUE(StartUpdatesFor(std::make_shared<StandInTarget>(false)));
    ASSERT_TRUE(WaitUntil([] { return TheLinkState().channel->IsWaitInProgress(); }, 5000));

    OpenLinkNow();
    EXPECT_FALSE(AreMenuUpdatesRunning());
    EXPECT_FALSE(TheLinkState().channel->IsWaitInProgress());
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
    const auto standIn = std::make_shared<StandInTarget>(true);
    ASSERT_TRUE(StartUpdatesFor(standIn));
    peer.WriteReply(L"<LumoMessage><Status>Success</Status></LumoMessage>");
    ASSERT_TRUE(WaitUntil([&] { return standIn->applying.load(); }, 5000));
    peer.ClearSend();

    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(CloseCompanionLink());
    EXPECT_LT(GetTickCount64() - start, 10000u) << "the close did not give up";
    EXPECT_TRUE(TheLinkState().linkOpen.load());
    EXPECT_EQ(TheLinkState().channel.get(), channel);
    EXPECT_TRUE(AreMenuUpdatesServing(standIn.get())) << "a kept link lost its menu";
    EXPECT_EQ(peer.Request(), L"") << "Unload sent while a thread was inside";

    standIn->release.store(true);
    ASSERT_TRUE(WaitUntil([] { return !AreMenuUpdatesRunning(); }, 5000));
    EXPECT_TRUE(CloseCompanionLink());
    EXPECT_FALSE(TheLinkState().linkOpen.load());
    EXPECT_EQ(TheLinkState().channel.get(), nullptr);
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
                OpenCompanionLink(*turn.Held());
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

// The link's operations take the proof of a held turn, and only a turn that
// was got hands one out: not one that timed out behind another thread, nor
// one re-entered further up the stack of the thread that holds it.
TEST(LinkTurn, OnlyAHeldTurnHandsOutItsProof)
{
    static_assert(!std::is_default_constructible_v<HeldLinkTurn>);
    static_assert(!std::is_copy_constructible_v<HeldLinkTurn>);
    const LinkTurn held(GetTickCount64());
    ASSERT_TRUE(held);
    EXPECT_NE(held.Held(), nullptr);

    const LinkTurn reentered(GetTickCount64());
    EXPECT_EQ(reentered.Outcome(), LinkTurn::State::Reentered);
    EXPECT_EQ(reentered.Held(), nullptr);

    std::thread([] {
        const LinkTurn behind(GetTickCount64() + 50);
        EXPECT_EQ(behind.Outcome(), LinkTurn::State::TimedOut);
        EXPECT_EQ(behind.Held(), nullptr);
    }).join();
}
