#include "handler/MenuBuilder.h"
#include "handler/MenuUpdate.h"
#include "link/CompanionLink.h"
#include "link/LinkState.h"
#include "link/UpdateThread.h"
#include "protocol/Protocol.h"
#include "support/PeerSections.h"

#include "support/MenuReader.h"
#include "support/WaitUntil.h"
#include "UpdateReplies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr DWORD AckTimeoutMs = 5000;
constexpr DWORD ThreadEndTimeoutMs = 5000;

// Positions in the companion's submenu.
constexpr UINT PositionA = 0;
constexpr UINT PositionB = 2;
constexpr UINT PositionF26 = 21;

bool ThreadEnded(HANDLE thread, DWORD timeoutMs)
{
    return WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
}

DWORD ExitCodeOf(HANDLE thread)
{
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread, &code);
    return code;
}

// Stops the update thread as the link's users do, with the link's turn.
bool StopUpdates()
{
    const LinkTurn turn(GetTickCount64() + ThreadEndTimeoutMs);
    return turn && StopMenuUpdates(*turn.Held(), nullptr);
}

HANDLE UpdateThreadHandle()
{
    return TheLinkState().updates.NativeHandle();
}

// A menu built from the first reply, with an update thread on the channel
// and the test playing the companion. The link is opened by hand, with a
// channel and no companion: no registration is read and nothing is started.
class LiveMenuTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        peer.ClearSend();
        peer.ClearReceive();
        TheLinkState().channel = std::make_unique<DesktopChannel>();
        TheLinkState().logonTurns = std::make_shared<LogonTurnSection>();
        TheLinkState().linkOpen.store(true);
        ASSERT_EQ(BuildMenuFromReplyText(FirstReply().c_str(), host.Get(), First, Last),
                  FirstReplyElements);
        ASSERT_TRUE(StartUpdatesFor(host.Get(), First));
    }

    // Starts the update thread for menu on a conversation of its own, as the
    // exchange does once the menu's reply is acknowledged.
    bool StartUpdatesFor(HMENU menu, UINT first)
    {
        updates = std::make_shared<ClassicMenuUpdates>(UpdateTarget{menu, first});
        return StartUpdatesWith(updates);
    }

    bool StartUpdatesWith(std::shared_ptr<MenuUpdateTarget> target)
    {
        const LinkTurn linkTurn(GetTickCount64());
        if (!linkTurn)
            return false;
        const HeldLinkTurn& turn = *linkTurn.Held();
        LogonTurn logonTurn(*TheLinkState().logonTurns, GetTickCount64());
        if (!logonTurn)
            return false;
        StartConversation(turn, logonTurn);
        return StartMenuUpdates(turn, logonTurn, std::move(target));
    }

    void TearDown() override
    {
        EXPECT_TRUE(StopUpdates());
        EXPECT_TRUE(ThreadEnded(UpdateThreadHandle(), ThreadEndTimeoutMs));
        TheLinkState().linkOpen.store(false);
        TheLinkState().channel.reset();
        TheLinkState().logonTurns.reset();
    }

    // Writes a reply as the companion does and waits for its acknowledgement,
    // which comes after the reply has been applied.
    void Deliver(const std::wstring& reply)
    {
        peer.ClearSend();
        peer.WriteReply(reply);
        ASSERT_TRUE(peer.WaitForAck(AckTimeoutMs)) << "not acknowledged";
    }
    void Deliver(const std::wstring& parentMenuId, const std::vector<UpdatedItem>& items)
    {
        Deliver(UpdateReply(L"Success", {{parentMenuId, items}}));
    }

    HMENU Top() const { return EntryAt(host.Get(), 1).submenu; }
    MenuEntry TopEntry(UINT position) const { return EntryAt(Top(), position); }

    const ComApartment apartment;
    PeerSections peer;
    std::shared_ptr<ClassicMenuUpdates> updates;
    UniqueMenu host = MakeHostMenu();
};
} // namespace

TEST_F(LiveMenuTest, ItemsDisableAndEnableTheirEntries)
{
    Deliver(L"0", {{L"5", L"B", L"false"}});
    EXPECT_EQ(TopEntry(PositionB).state, UINT(MFS_GRAYED));
    Deliver(L"0", {{L"5", L"B", L"TRUE"}});
    EXPECT_EQ(TopEntry(PositionB).state, UINT(MFS_ENABLED));

    // A2 is grayed from the first reply; in A's submenu (offset 1).
    Deliver(L"1", {{L"3", L"A2", L"true"}, {L"2", L"A1", L"yes"}});
    const HMENU a = TopEntry(PositionA).submenu;
    EXPECT_EQ(EntryAt(a, 0).state, UINT(MFS_GRAYED));
    EXPECT_EQ(EntryAt(a, 1).state, UINT(MFS_ENABLED));
}

TEST_F(LiveMenuTest, OnlyTheGrayedBitsChange)
{
    CheckMenuItem(Top(), First + 5, MF_BYCOMMAND | MF_CHECKED);
    struct Step
    {
        const wchar_t* enabled;
        UINT state;
    };
    const Step steps[] = {
        {L"false", MFS_CHECKED | MFS_GRAYED},
        {L"1", MFS_CHECKED | MFS_GRAYED},
        {L"", MFS_CHECKED | MFS_GRAYED},
        {L"True", MFS_CHECKED},
        {L"true", MFS_CHECKED},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "enabled " << testing::PrintToString(step.enabled));
        Deliver(L"0", {{L"5", L"B", step.enabled}});
        EXPECT_EQ(TopEntry(PositionB).state, step.state);
    }
}

TEST_F(LiveMenuTest, NewCaptionKeepsPositionIdentifierAndType)
{
    const int count = GetMenuItemCount(Top());
    Deliver(L"0", {{L"5", L"Renamed", L"false"}});
    const MenuEntry b = TopEntry(PositionB);
    EXPECT_EQ(b.caption, L"Renamed");
    EXPECT_EQ(b.id, First + 5);
    EXPECT_EQ(b.type, UINT(MFT_RADIOCHECK));
    EXPECT_EQ(b.state, UINT(MFS_GRAYED));
    EXPECT_EQ(GetMenuItemCount(Top()), count);
    EXPECT_EQ(TopEntry(PositionB + 1).caption, L"C");

    // Deep in the tree: C1a sits in C1's submenu (offset 7).
    Deliver(L"7", {{L"8", L"Deep", L"true"}});
    const HMENU c1 = EntryAt(TopEntry(3).submenu, 0).submenu;
    EXPECT_EQ(EntryAt(c1, 0).caption, L"Deep");
    EXPECT_EQ(EntryAt(c1, 0).id, First + 8);
}

TEST_F(LiveMenuTest, MenuIdsAreHexadecimal)
{
    Deliver(L"0", {{L"1A", L"upper", L"true"}});
    EXPECT_EQ(TopEntry(PositionF26).caption, L"upper");
    Deliver(L"0x0", {{L"0x1a", L"prefixed", L"true"}});
    EXPECT_EQ(TopEntry(PositionF26).caption, L"prefixed");
    EXPECT_EQ(TopEntry(PositionF26).id, First + 26);
}

TEST_F(LiveMenuTest, OwnersAndMissingEntriesChangeNothing)
{
    struct Case
    {
        const char* name;
        std::wstring parent;
        UpdatedItem item;
    };
    const Case cases[] = {
        {"no digits: the companion's own entry", L"0", {L"zz", L"changed", L"false"}},
        {"an owner of a submenu", L"0", {L"1", L"changed", L"false"}},
        {"an owner deeper down", L"6", {L"7", L"changed", L"false"}},
        {"an offset the menu does not hold", L"0", {L"7F", L"changed", L"false"}},
        {"a parent that owns no submenu", L"5", {L"5", L"changed", L"false"}},
        {"the wrong parent", L"1", {L"5", L"changed", L"false"}},
        {"one of the host's own entries", L"0", {L"-63", L"changed", L"false"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring before = DescribeMenu(host.Get());
        Deliver(c.parent, {c.item});
        EXPECT_EQ(DescribeMenu(host.Get()), before);
    }
}

TEST_F(LiveMenuTest, LaterItemForTheSameEntryWins)
{
    Deliver(L"0", {{L"5", L"first", L"false"}, {L"5", L"second", L"true"}});
    EXPECT_EQ(TopEntry(PositionB).caption, L"second");
    EXPECT_EQ(TopEntry(PositionB).state, UINT(MFS_ENABLED));
}

TEST_F(LiveMenuTest, LaterOwnerOfTheSameOffsetWins)
{
    // A second owner with A's identifier, after A in the companion's submenu,
    // holding an entry of its own.
    UniqueMenu extra(CreatePopupMenu());
    AppendMenuW(extra.Get(), MF_STRING, First + 50, L"Extra");
    const HMENU extraMenu = extra.Get();
    ASSERT_TRUE(AppendMenuW(Top(), MF_POPUP, reinterpret_cast<UINT_PTR>(extra.Release()), L"A'"));
    // Give the popup entry A's identifier.
    MENUITEMINFOW id{};
    id.cbSize = sizeof(id);
    id.fMask = MIIM_ID;
    id.wID = First + 1;
    ASSERT_TRUE(SetMenuItemInfoW(Top(), GetMenuItemCount(Top()) - 1, TRUE, &id));

    Deliver(L"1", {{L"32", L"found", L"true"}});
    EXPECT_EQ(EntryAt(extraMenu, 0).caption, L"found");
}

TEST_F(LiveMenuTest, AnUntouchedItemDoesNotStopTheOthers)
{
    DeleteMenu(Top(), First + 9, MF_BYCOMMAND);
    Deliver(L"0", {{L"9", L"gone", L"true"}, {L"5", L"applied", L"true"}});
    EXPECT_EQ(TopEntry(PositionB).caption, L"applied");
}

TEST_F(LiveMenuTest, SuccessInAnyCaseIsApplied)
{
    Deliver(UpdateReply(L"success", {{L"0", {{L"5", L"lower", L"true"}}}}));
    EXPECT_EQ(TopEntry(PositionB).caption, L"lower");
    Deliver(UpdateReply(L"SUCCESS", {{L"0", {{L"5", L"upper", L"true"}}}}));
    EXPECT_EQ(TopEntry(PositionB).caption, L"upper");
}

TEST_F(LiveMenuTest, RepliesThatChangeNothingAreAcknowledgedAndTheThreadWaitsOn)
{
    const std::vector<ItemGroup> changeB = {{L"0", {{L"5", L"changed", L"false"}}}};
    struct Case
    {
        const char* name;
        std::wstring reply;
    };
    const Case cases[] = {
        {"Busy", UpdateReply(L"Busy", changeB)},
        {"an error text", UpdateReply(L"No such file", changeB)},
        {"no item with enabled", L"<LumoMessage><Status>Success</Status><menu menuID=\"0\">"
                                 L"<item menuID=\"5\" value=\"changed\"/></menu></LumoMessage>"},
        {"a parent without menuID",
         L"<LumoMessage><Status>Success</Status><menu>"
         L"<item menuID=\"5\" value=\"changed\" enabled=\"false\"/></menu></LumoMessage>"},
        {"an item without value", L"<LumoMessage><Status>Success</Status><menu menuID=\"0\">"
                                  L"<item menuID=\"5\" enabled=\"false\"/></menu></LumoMessage>"},
        {"an item at the root",
         L"<item menuID=\"5\" value=\"changed\" enabled=\"false\"><Status>Success</Status>"
         L"</item><!--</LumoMessage>-->"},
        {"no status", L"<LumoMessage><menu menuID=\"0\"/></LumoMessage>"},
        {"does not parse", L"<LumoMessage><Status>Success</Status></LumoMessage>tail"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring before = DescribeMenu(host.Get());
        Deliver(c.reply);
        EXPECT_EQ(DescribeMenu(host.Get()), before);
        EXPECT_TRUE(AreMenuUpdatesRunning());
    }
    // Still applying replies.
    Deliver(L"0", {{L"5", L"after", L"true"}});
    EXPECT_EQ(TopEntry(PositionB).caption, L"after");
}

TEST_F(LiveMenuTest, FollowsTheLatestHostMenu)
{
    constexpr UINT SecondFirst = 300;
    UniqueMenu second = MakeHostMenu();
    ASSERT_EQ(BuildMenuFromReplyText(FirstReply().c_str(), second.Get(), SecondFirst, Last),
              FirstReplyElements);
    const std::wstring firstBefore = DescribeMenu(host.Get());

    // The second right-click's exchange ends the first menu's updates and
    // starts its own.
    ASSERT_TRUE(StopUpdates());
    ASSERT_TRUE(StartUpdatesFor(second.Get(), SecondFirst));
    Deliver(L"0", {{L"5", L"moved", L"true"}});

    EXPECT_EQ(DescribeMenu(host.Get()), firstBefore);
    const MenuEntry b = EntryAt(EntryAt(second.Get(), 1).submenu, PositionB);
    EXPECT_EQ(b.caption, L"moved");
    EXPECT_EQ(b.id, SecondFirst + 5);

    EXPECT_TRUE(StopUpdates()); // before the second menu goes
}

TEST_F(LiveMenuTest, OnlyOneThreadRuns)
{
    const HANDLE running = UpdateThreadHandle();
    {
        const LinkTurn turn(GetTickCount64());
        const LogonTurn logonTurn(*TheLinkState().logonTurns, GetTickCount64());
        EXPECT_FALSE(StartMenuUpdates(*turn.Held(), logonTurn, updates));
    }
    EXPECT_EQ(UpdateThreadHandle(), running);
    EXPECT_TRUE(AreMenuUpdatesRunning());
}

// Releasing one window's handler must not end the updates of another
// window's open menu.
TEST_F(LiveMenuTest, AStopForAnotherOwnerLeavesTheThread)
{
    const ClassicMenuUpdates otherMenu(UpdateTarget{host.Get(), First});
    {
        const LinkTurn turn(GetTickCount64());
        EXPECT_TRUE(StopMenuUpdates(*turn.Held(), &otherMenu));
    }
    EXPECT_TRUE(AreMenuUpdatesRunning());
    Deliver(L"0", {{L"5", L"still live", L"true"}});
    EXPECT_EQ(TopEntry(PositionB).caption, L"still live");
    {
        const LinkTurn turn(GetTickCount64());
        EXPECT_TRUE(StopMenuUpdates(*turn.Held(), updates.get()));
    }
    EXPECT_FALSE(AreMenuUpdatesRunning());
}

// Once another process has asked for a menu, what the companion writes is
// for that menu: the thread ends without reading, applying or acknowledging
// it, whether it was waiting or a reply was already there.
TEST_F(LiveMenuTest, AnotherConversationEndsTheThreadWithoutTouchingTheReply)
{
    for (const bool replyFirst : {false, true})
    {
        SCOPED_TRACE(replyFirst ? "a reply already there" : "while it waits");
        if (replyFirst)
        {
            // A fresh thread for this menu, serving its own conversation.
            ASSERT_TRUE(StopUpdates());
            ASSERT_TRUE(StartUpdatesFor(host.Get(), First));
            // Held until the reply is in place, so that the thread finds it
            // before it can see the new conversation.
        }
        const std::wstring update = UpdateReply(L"Success", {{L"0", {{L"5", L"taken", L"true"}}}});
        const HANDLE thread = UpdateThreadHandle();
        {
            const LogonTurnSection elsewhere;
            LogonTurn otherProcess(elsewhere, GetTickCount64() + 5000);
            ASSERT_TRUE(otherProcess);
            if (replyFirst)
                peer.WriteReply(update);
            otherProcess.StartConversation();
        }
        if (!replyFirst)
            peer.WriteReply(update);
        ASSERT_TRUE(ThreadEnded(thread, ThreadEndTimeoutMs));
        EXPECT_FALSE(AreMenuUpdatesRunning());
        EXPECT_EQ(std::wstring(peer.ReceiveUnits()), update) << "the reply was taken";
        EXPECT_NE(TopEntry(PositionB).caption, L"taken");
        peer.ClearReceive();
    }
}

// The thread reads every reply with one DOM document, made through COM for
// the first and loaded again for each after it, in the apartment it holds
// while it runs.
TEST_F(LiveMenuTest, EveryReplyIsLoadedIntoTheThreadsOneDocument)
{
    struct DocumentRecorder : MenuUpdateTarget
    {
        void ApplyUpdate(const wchar_t* replyText, Xml::ReusedDocument& document) noexcept override
        {
            try
            {
                const ComPtr<IXMLDOMDocument2> loaded = document.Load(replyText);
                documents.push_back(loaded.Get());
                const ComPtr<IXMLDOMElement> root = Xml::DocumentElementIfAny(loaded.Get());
                roots.push_back(root ? Xml::NodeName(root.Get()).Text() : L"");
                threads.push_back(GetCurrentThreadId());
            }
            catch (...)
            {
                documents.push_back(nullptr);
            }
        }
        std::vector<const void*> documents;
        std::vector<std::wstring> roots;
        std::vector<DWORD> threads;
    };
    ASSERT_TRUE(StopUpdates());
    const auto recorder = std::make_shared<DocumentRecorder>();
    ASSERT_TRUE(StartUpdatesWith(recorder));
    Deliver(L"0", {{L"5", L"first", L"true"}});
    Deliver(L"<LumoMessage><Status>Success</Status><n/></LumoMessage>");
    Deliver(L"0", {{L"5", L"third", L"true"}});
    ASSERT_TRUE(StopUpdates());
    ASSERT_EQ(recorder->documents.size(), 3u);
    EXPECT_NE(recorder->documents[0], nullptr);
    EXPECT_EQ(recorder->documents[1], recorder->documents[0]);
    EXPECT_EQ(recorder->documents[2], recorder->documents[0]);
    EXPECT_EQ(recorder->roots, std::vector<std::wstring>(3, ReplyRootName));
    EXPECT_EQ(recorder->threads[1], recorder->threads[0]);
    EXPECT_EQ(recorder->threads[2], recorder->threads[0]);
}

TEST_F(LiveMenuTest, CancelledWaitEndsTheThread)
{
    // A cancel reaches only a wait in progress.
    WaitUntil([] { return TheLinkState().channel->IsWaitInProgress(); }, ThreadEndTimeoutMs, 1);
    EXPECT_TRUE(TheLinkState().channel->CancelWait());
    const HANDLE thread = UpdateThreadHandle();
    ASSERT_TRUE(ThreadEnded(thread, ThreadEndTimeoutMs));
    EXPECT_EQ(ExitCodeOf(thread), 0u);
    EXPECT_FALSE(AreMenuUpdatesRunning());
    EXPECT_FALSE(TheLinkState().channel->IsCancelRequested());
    EXPECT_FALSE(TheLinkState().channel->IsWaitInProgress());
}

TEST_F(LiveMenuTest, StopRequestedWhileAReplyIsAppliedEndsTheThread)
{
    const HANDLE thread = UpdateThreadHandle();
    DesktopChannel& channel = *TheLinkState().channel;

    // The stopper is created up front: while the update thread is suspended
    // it may hold a heap lock, so nothing here may allocate until it runs on.
    UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<int> stopped{-1};
    std::thread stopper([&] {
        WaitForSingleObject(go.Get(), INFINITE);
        stopped.store(StopUpdates() ? 1 : 0);
    });

    // Catch the thread between seeing a reply and acknowledging it, where a
    // cancel finds no wait to end. Items for entries the menu does not hold
    // fill the reply, so that applying it takes long enough to be caught:
    // one item alone is applied in a few microseconds.
    ItemGroup group{L"0", {{L"5", L"applied", L"false"}}};
    while (UpdateReply(L"Success", {group}).size() < ReceiveUnits - 100)
        group.items.push_back({L"fff", L"absent", L"false"});
    const std::wstring reply = UpdateReply(L"Success", {group});
    bool caught = false;
    for (int attempt = 0; attempt < 100 && !caught; ++attempt)
    {
        WaitUntil([&] { return channel.IsWaitInProgress(); }, AckTimeoutMs, 1);
        peer.ClearSend();
        peer.WriteReply(reply);
        // Polls without a pause (only yielding), to suspend the thread as soon
        // as its wait has ended and before it acknowledges.
        WaitUntil([&] { return !channel.IsWaitInProgress(); }, AckTimeoutMs, 0);
        SuspendThread(thread);
        caught = !channel.IsWaitInProgress() && peer.ReceiveUnits()[0] != L'\0';
        if (!caught)
        {
            ResumeThread(thread);
            peer.WaitForAck(AckTimeoutMs);
        }
    }

    int stoppedWhileSuspended = -1;
    if (caught)
    {
        SetEvent(go.Get());
        Sleep(300); // the stopper asks, cancels and finds no wait
        stoppedWhileSuspended = stopped.load();
        ResumeThread(thread);
    }
    else
    {
        SetEvent(go.Get());
    }
    stopper.join();

    ASSERT_TRUE(caught) << "never caught the thread applying a reply";
    EXPECT_EQ(stoppedWhileSuspended, -1) << "the stopper did not wait for the thread";
    EXPECT_EQ(stopped.load(), 1);
    ASSERT_TRUE(ThreadEnded(thread, ThreadEndTimeoutMs));
    EXPECT_EQ(ExitCodeOf(thread), 0u);
    EXPECT_FALSE(AreMenuUpdatesRunning());
    // The reply in hand was still applied and acknowledged, and no cancel is
    // left pending.
    EXPECT_EQ(TopEntry(PositionB).caption, L"applied");
    EXPECT_TRUE(peer.WaitForAck(0));
    EXPECT_FALSE(channel.IsCancelRequested());
}

TEST(MenuUpdateThread, StartsNoneWithoutAChannelATurnSectionOrATarget)
{
    DesktopChannel channel;
    const LogonTurnSection turns;
    const auto target = std::make_shared<ClassicMenuUpdates>(UpdateTarget{});
    UpdateThread thread;
    EXPECT_FALSE(thread.Start(UpdateThread::Session{}));
    EXPECT_FALSE(thread.Start(UpdateThread::Session{nullptr, &turns, 0, target}));
    EXPECT_FALSE(thread.Start(UpdateThread::Session{&channel, nullptr, 0, target}));
    EXPECT_FALSE(thread.Start(UpdateThread::Session{&channel, &turns, 0, nullptr}));
    EXPECT_FALSE(thread.IsRunning());
}

// A closed link starts no update thread: there is no channel it could wait on.
TEST(MenuUpdateThread, AClosedLinkStartsNone)
{
    ASSERT_FALSE(IsLinkOpen());
    const LinkTurn turn(GetTickCount64());
    const LogonTurnSection turns;
    const LogonTurn logonTurn(turns, GetTickCount64());
    EXPECT_FALSE(StartMenuUpdates(*turn.Held(), logonTurn,
                                  std::make_shared<ClassicMenuUpdates>(UpdateTarget{})));
    EXPECT_FALSE(AreMenuUpdatesRunning());
}
