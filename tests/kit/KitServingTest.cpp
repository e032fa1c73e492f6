// The kit serving the sections in this process, with the handler's own
// channel class on the other side playing the handler: its send section
// announced in the turn section's sequence word as the DLL announces it, or
// written unit by unit by the test where a write must stall or carry no
// sequence. The program's side is what a vendor writes: the C calls.

#include "kit/include/rivudezer_kit.h"
#include "link/DesktopChannel.h"
#include "link/LogonTurn.h"
#include "link/Messages.h"
#include "support/PeerSections.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
const wchar_t* const ReplyStart = L"<LumoMessage><Status>Success</Status>";
const wchar_t* const ReplyEnd = L"</LumoMessage>";

using Builder = std::function<void(RvKitMenu*, const wchar_t*)>;

struct Command
{
    RvKitEntry entry;
    std::wstring path;
};

struct Event
{
    int32_t event;
    uint32_t number;
    RvKitEntry entry;
    std::wstring text;
    bool operator==(const Event& other) const
    {
        return event == other.event && number == other.number && entry == other.entry &&
               text == other.text;
    }
};

void PrintTo(const Event& event, std::ostream* out)
{
    *out << "event " << event.event << " number " << event.number << " entry " << event.entry
         << " text \"" << std::string(event.text.begin(), event.text.end()) << "\"";
}

class KitServingTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(turns.Extension(), nullptr);
        turns.Extension()->layout = TurnSectionLayout;
        peer.ClearReceive();
        peer.ClearSend();
        ASSERT_EQ(RvKitCreate(OnMenu, OnCommand, this, &kit), RVKIT_OK);
        ASSERT_EQ(RvKitSetEventCallback(kit, OnEvent), RVKIT_OK);
    }

    void TearDown() override
    {
        EXPECT_EQ(RvKitDestroy(kit), RVKIT_OK);
        TurnSection* words = turns.Extension();
        words->layout = TurnSectionLayout;
        words->core.conversation = 0;
        words->heldFor = 0;
        words->sendHeldUntil = 0;
    }

    static void RVKIT_CALL OnMenu(RvKitMenu* menu, const wchar_t* path, void* context)
    {
        KitServingTest* self = static_cast<KitServingTest*>(context);
        {
            std::lock_guard<std::mutex> held(self->lock);
            self->menuPaths.push_back(path);
        }
        if (self->build)
            self->build(menu, path);
    }

    static void RVKIT_CALL OnCommand(RvKitEntry entry, const wchar_t* path, void* context)
    {
        KitServingTest* self = static_cast<KitServingTest*>(context);
        std::lock_guard<std::mutex> held(self->lock);
        self->commands.push_back(Command{entry, path});
    }

    static void RVKIT_CALL OnEvent(int32_t event, uint32_t number, RvKitEntry entry,
                                   const wchar_t* text, void* context)
    {
        KitServingTest* self = static_cast<KitServingTest*>(context);
        std::lock_guard<std::mutex> held(self->lock);
        self->events.push_back(Event{event, number, entry, text});
    }

    std::vector<Event> TakeEvents()
    {
        std::lock_guard<std::mutex> held(lock);
        return std::exchange(events, {});
    }

    void Start()
    {
        ASSERT_EQ(RvKitStart(kit), RVKIT_OK);
        EXPECT_EQ(RvKitSetEventCallback(kit, OnEvent), RVKIT_E_STATE);
    }

    // The handler's side of a right-click: the request, then the reply
    // within its 3 seconds (empty when none came). An update found meanwhile
    // is set aside, as the handler sets it aside.
    std::wstring RightClick(const std::wstring& path)
    {
        const std::wstring request = MenuRequest(path.c_str());
        handler.DiscardEarlierReply(request.c_str());
        handler.Send(request.c_str());
        const ULONGLONG deadline = GetTickCount64() + 3000;
        for (;;)
        {
            const ULONGLONG now = GetTickCount64();
            const std::wstring reply =
                now < deadline ? WaitForReply((deadline - now) / 1000.0) : std::wstring();
            if (reply.empty() || reply.find(L"<menubar") != std::wstring::npos ||
                reply.rfind(ReplyStart, 0) != 0)
                return reply;
            handler.DiscardReply();
        }
    }

    std::wstring WaitForReply(double seconds)
    {
        if (handler.WaitForReply(ReplyClosingTag, seconds) != 0)
            return {};
        UniqueBstr text(handler.ReadReply());
        return text.Text();
    }

    std::vector<Command> Commands()
    {
        std::lock_guard<std::mutex> held(lock);
        return commands;
    }

    std::vector<Command> TakeCommands()
    {
        std::lock_guard<std::mutex> held(lock);
        return std::exchange(commands, {});
    }

    size_t MenuCount()
    {
        std::lock_guard<std::mutex> held(lock);
        return menuPaths.size();
    }

    RvKitStatistics Statistics() const
    {
        RvKitStatistics statistics{};
        statistics.size = sizeof(statistics);
        EXPECT_EQ(RvKitGetStatistics(kit, &statistics), RVKIT_OK);
        return statistics;
    }

    // Writes text into the send section unit by unit, as a handler does,
    // taking stallMs after the first half; with the sequence word odd
    // throughout when announced.
    void SlowWrite(const std::wstring& text, DWORD stallMs, bool announced)
    {
        volatile LONG* sequence = &turns.Extension()->sendSequence;
        if (announced)
            InterlockedIncrement(sequence);
        wchar_t* units = const_cast<wchar_t*>(peer.SendUnits());
        for (size_t i = 0; i < SendUnits; ++i)
        {
            if (i == text.size() / 2)
                Sleep(stallMs);
            units[i] = i < text.size() ? text[i] : L'\0';
        }
        if (announced)
            InterlockedIncrement(sequence);
    }

    LogonTurnSection turns;
    DesktopChannel handler{turns.Extension()};
    PeerSections peer;
    RvKit* kit = nullptr;
    Builder build;
    std::mutex lock;
    std::vector<std::wstring> menuPaths;
    std::vector<Command> commands;
    std::vector<Event> events;
};

// Two items below the top entry; the second is handed out through entry.
Builder TwoItems(RvKitEntry* entry = nullptr)
{
    return [entry](RvKitMenu* menu, const wchar_t*) {
        RvKitMenuSetTitle(menu, L"T");
        RvKitMenuAddItem(menu, RVKIT_TOP, L"A", 1);
        const RvKitEntry second = RvKitMenuAddItem(menu, RVKIT_TOP, L"B", 0);
        if (entry != nullptr)
            *entry = second;
    };
}

const std::wstring TwoItemsReply = std::wstring(ReplyStart) +
                                   L"<menubar value=\"T\" enabled=\"true\">"
                                   L"<item value=\"A\" enabled=\"true\"/>"
                                   L"<item value=\"B\" enabled=\"false\"/></menubar>" +
                                   ReplyEnd;
} // namespace

TEST_F(KitServingTest, NumbersEscapesAndReportsCommandsWithTheMenusPath)
{
    RvKitEntry entries[6] = {};
    build = [&](RvKitMenu* menu, const wchar_t*) {
        RvKitMenuSetTitle(menu, L"Top & <co>");
        const RvKitEntry sub = RvKitMenuAddSubmenu(menu, RVKIT_TOP, L"S");
        entries[0] = RvKitMenuAddItem(menu, RVKIT_TOP, L"q\"uote'", 1);
        entries[1] = RvKitMenuAddSeparator(menu, RVKIT_TOP);
        // Added after its siblings, numbered before them: a parent first.
        entries[2] = RvKitMenuAddItem(menu, sub,
                                      L"c\x01\x1f"
                                      L"d\ttab\xFFFF\xD800",
                                      1);
        entries[3] = RvKitMenuAddItem(menu, sub, L"\xD83D\xDE00 off", 0);
        entries[4] = sub;
        // Not a parent: nothing is added.
        entries[5] = RvKitMenuAddItem(menu, entries[0], L"lost", 1);
    };
    Start();
    const std::wstring path = L"C:\\R&D\\<plan>.txt";
    EXPECT_EQ(RightClick(path), std::wstring(ReplyStart) +
                                    L"<menubar value=\"Top &amp; &lt;co&gt;\" enabled=\"true\">"
                                    L"<item value=\"S\" enabled=\"true\">"
                                    L"<item value=\"cd&#9;tab\" enabled=\"true\"/>"
                                    L"<item value=\"\xD83D\xDE00 off\" enabled=\"false\"/></item>"
                                    L"<item value=\"q&quot;uote&apos;\" enabled=\"true\"/>"
                                    L"<separator value=\"\" enabled=\"true\"/>"
                                    L"</menubar>" +
                                    ReplyEnd);
    EXPECT_EQ(entries[5], 0u);
    handler.Acknowledge();

    // Offsets: S 1, c 2, smile 3, q 4, separator 5. Commands for the
    // separator, the submenu's owner and no entry are not reported.
    for (unsigned offset : {5u, 1u, 9u, 0u, 2u, 4u})
    {
        handler.Send(CommandRequest(offset).c_str());
        Sleep(150);
    }
    EXPECT_EQ(TakeEvents(), (std::vector<Event>{
                                {RVKIT_EVENT_COMMAND_IGNORED, 5, entries[1], L""},
                                {RVKIT_EVENT_COMMAND_IGNORED, 1, entries[4], L"S"},
                                {RVKIT_EVENT_COMMAND_IGNORED, 9, 0, L""},
                                {RVKIT_EVENT_COMMAND_IGNORED, 0, 0, L"Top & <co>"},
                            }));
    const std::vector<Command> seen = Commands();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].entry, entries[2]);
    EXPECT_EQ(seen[1].entry, entries[0]);
    EXPECT_EQ(seen[0].path, path);
    EXPECT_EQ(seen[1].path, path);
}

// Where the handler says which conversation a standing command comes from,
// the command names an entry of that conversation's menu, and its path.
TEST_F(KitServingTest, ACommandNamesTheMenuItCameFrom)
{
    std::vector<RvKitEntry> seconds;
    build = [&](RvKitMenu* menu, const wchar_t*) {
        RvKitMenuAddItem(menu, RVKIT_TOP, L"A", 1);
        seconds.push_back(RvKitMenuAddItem(menu, RVKIT_TOP, L"B", 1));
    };
    Start();
    TurnSection* words = turns.Extension();
    const wchar_t* const paths[] = {L"C:\\first.txt", L"C:\\second.txt"};
    for (LONG conversation : {101, 102})
    {
        words->core.conversation = conversation;
        ASSERT_NE(RightClick(paths[conversation - 101]), L"");
        handler.Acknowledge();
    }
    ASSERT_EQ(seconds.size(), 2u);
    const struct
    {
        LONG heldFor;
        DWORD heldMs; // 0: the hold has passed
        int menu;     // -1: not reported
    } cases[] = {
        {101, 1000, 0},  {102, 1000, 1},
        {0, 1000, 1},    // no conversation named: the menu answered last
        {101, 0, 1},     // a hold that has passed names nothing any more
        {999, 1000, -1}, // a menu the kit never answered
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "held for " << c.heldFor << ", " << c.heldMs << " ms");
        words->heldFor = c.heldFor;
        words->sendHeldUntil = static_cast<LONG>(GetTickCount() + c.heldMs - (c.heldMs ? 0 : 10));
        handler.Send(CommandRequest(2).c_str());
        Sleep(200);
        const std::vector<Command> seen = TakeCommands();
        if (c.menu < 0)
        {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].entry, seconds[c.menu]);
        EXPECT_EQ(seen[0].path, paths[c.menu]);
    }
}

TEST_F(KitServingTest, AnswersBusyErrorsAndMenusTooLargeWithAStatus)
{
    const struct
    {
        const char* name;
        Builder build;
        std::wstring reply;
    } cases[] = {
        {"busy",
         [](RvKitMenu* menu, const wchar_t*) {
             RvKitMenuAddItem(menu, RVKIT_TOP, L"A", 1);
             RvKitMenuAnswerBusy(menu);
         },
         L"<LumoMessage><Status>Busy</Status></LumoMessage>"},
        {"error",
         [](RvKitMenu* menu, const wchar_t*) { RvKitMenuAnswerError(menu, L"No <disk> & no\ncd"); },
         L"<LumoMessage><Status>No &lt;disk&gt; &amp; nocd</Status></LumoMessage>"},
        {"too large",
         [](RvKitMenu* menu, const wchar_t*) {
             RvKitEntry last = 1;
             for (int i = 0; i < 200 && last != 0; ++i)
                 last = RvKitMenuAddItem(menu, RVKIT_TOP, std::wstring(40, L'x').c_str(), 1);
             EXPECT_EQ(last, 0u) << "the menu never grew too large";
         },
         L"<LumoMessage><Status>The menu for this file is too large to show: its reply would be "
         L"longer than the 4095 characters the handler reads.</Status></LumoMessage>"},
    };
    Start();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        build = c.build;
        EXPECT_EQ(RightClick(L"C:\\a.txt"), c.reply);
        handler.Acknowledge();
    }
    const std::vector<Event> seen = TakeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, RVKIT_EVENT_MENU_TOO_LARGE);
    EXPECT_GT(seen[0].number, 50u);
}

TEST_F(KitServingTest, AnswersAMenuRequestWaitingAtTheStartButRunsNoWaitingCommand)
{
    build = TwoItems();
    handler.Send(CommandRequest(1).c_str());
    Start();
    Sleep(200);
    EXPECT_EQ(Commands().size(), 0u);
    EXPECT_EQ(MenuCount(), 0u);
    EXPECT_EQ(TakeEvents(), (std::vector<Event>{{RVKIT_EVENT_COMMAND_AT_START, 1, 0, L""}}));
    ASSERT_EQ(RvKitStop(kit, RVKIT_INFINITE), RVKIT_OK);

    handler.Send(MenuRequest(L"C:\\waiting.txt").c_str());
    Start();
    EXPECT_EQ(WaitForReply(3), TwoItemsReply);
}

TEST_F(KitServingTest, SendsUpdatesFromAnyThreadCoalescedWithParentsInHexadecimal)
{
    std::vector<RvKitEntry> items;
    RvKitEntry separator = 0;
    RvKitEntry sub = 0;
    build = [&](RvKitMenu* menu, const wchar_t*) {
        items.clear();
        RvKitMenuSetTitle(menu, L"T");
        separator = RvKitMenuAddSeparator(menu, RVKIT_TOP);
        sub = RvKitMenuAddSubmenu(menu, RVKIT_TOP, L"S");
        // Offsets 3 to 20 (0x14): the two bases differ from 10 on.
        for (int i = 0; i < 18; ++i)
            items.push_back(RvKitMenuAddItem(menu, sub, std::to_wstring(i).c_str(), 0));
    };
    Start();
    ASSERT_NE(RightClick(L"C:\\a.txt"), L"");
    handler.Acknowledge();

    std::thread poster([&] {
        EXPECT_EQ(RvKitUpdateEntry(kit, items[17], L"first", RVKIT_KEEP), RVKIT_OK);
        EXPECT_EQ(RvKitUpdateEntry(kit, items[17], L"x < y", 1), RVKIT_OK);
        EXPECT_EQ(RvKitUpdateEntry(kit, items[0], nullptr, 1), RVKIT_OK);
        EXPECT_EQ(RvKitUpdateEntry(kit, separator, L"no", 1), RVKIT_E_INVALID);
        EXPECT_EQ(RvKitUpdateEntry(kit, sub, L"no", 1), RVKIT_E_INVALID);
    });
    poster.join();
    const std::wstring update = WaitForReply(2);
    // Both may come in one reply, or the first alone before the second.
    std::wstring updates = update;
    if (update.find(L"menuID=\"14\"") == std::wstring::npos)
    {
        handler.Acknowledge();
        updates += WaitForReply(2);
    }
    EXPECT_NE(updates.find(L"<submenu menuID=\"2\"><item menuID=\"3\" value=\"0\" "
                           L"enabled=\"true\"/>"),
              std::wstring::npos)
        << updates;
    EXPECT_NE(updates.find(L"<item menuID=\"14\" value=\"x &lt; y\" enabled=\"true\"/>"),
              std::wstring::npos)
        << updates;
    EXPECT_EQ(updates.find(L"first"), std::wstring::npos) << updates;
    handler.Acknowledge();

    // After an update's acknowledgement the send section goes from "ACK" to
    // "ACK": the section turning all zero is what says it was taken.
    EXPECT_EQ(RvKitUpdateEntry(kit, items[5], L"again", 0), RVKIT_OK);
    EXPECT_EQ(WaitForReply(2), std::wstring(ReplyStart) +
                                   L"<submenu menuID=\"2\"><item menuID=\"8\" value=\"again\" "
                                   L"enabled=\"false\"/></submenu>" +
                                   ReplyEnd);
    handler.Acknowledge();
}

TEST_F(KitServingTest, TakesNoHalfWrittenRequestAndAnswersOneWrittenAgainUnchanged)
{
    build = TwoItems();
    Start();
    // The write stalls midway with the sequence word odd: nothing is taken
    // until it is even again, however long the stall.
    const std::wstring request = MenuRequest(L"C:\\a.txt");
    std::thread writer([&] { SlowWrite(request, 400, true); });
    Sleep(300);
    EXPECT_EQ(MenuCount(), 0u);
    writer.join();
    EXPECT_EQ(WaitForReply(3), TwoItemsReply);
    handler.Acknowledge();

    // The same request again, right after the acknowledgement: a new write.
    handler.Send(request.c_str());
    EXPECT_EQ(WaitForReply(3), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(MenuCount(), 2u);
    EXPECT_EQ(Statistics().doubleReads, 0u);
}

TEST_F(KitServingTest, ReadsTwiceWhereNoSequenceIsKept)
{
    build = TwoItems();
    Start();
    // An older copy of the DLL: the layout word is absent, or a write leaves
    // the word alone.
    for (bool layout : {false, true})
    {
        SCOPED_TRACE(layout ? "a write without the word" : "no layout");
        turns.Extension()->layout = layout ? TurnSectionLayout : 0;
        const std::wstring path = layout ? L"C:\\b.txt" : L"C:\\a.txt";
        SlowWrite(MenuRequest(path.c_str()), 0, false);
        EXPECT_EQ(WaitForReply(3), TwoItemsReply);
        handler.Acknowledge();
        ASSERT_EQ(MenuCount(), layout ? 2u : 1u);
    }
    EXPECT_EQ(Statistics().doubleReads, 2u);
}

TEST_F(KitServingTest, ANewMenuDropsTheUpdatesOfTheOneBefore)
{
    RvKitEntry entry = 0;
    build = TwoItems(&entry);
    Start();
    ASSERT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    const RvKitEntry old = entry;
    // The handler has not taken the reply yet: the update waits its turn.
    EXPECT_EQ(RvKitUpdateEntry(kit, old, L"for a", 1), RVKIT_OK);
    ASSERT_EQ(RightClick(L"C:\\b.txt"), TwoItemsReply);
    EXPECT_NE(entry, old);
    handler.Acknowledge();
    EXPECT_EQ(RvKitUpdateEntry(kit, old, L"for a", 1), RVKIT_E_STALE);
    EXPECT_EQ(WaitForReply(0.5), L"");
    EXPECT_EQ(RvKitUpdateEntry(kit, entry, L"for b", 1), RVKIT_OK);
    EXPECT_NE(WaitForReply(2).find(L"for b"), std::wstring::npos);
    handler.Acknowledge();
}

TEST_F(KitServingTest, UnloadWithdrawsAnUnreadReplyAndEndsTheUpdates)
{
    RvKitEntry entry = 0;
    build = TwoItems(&entry);
    Start();
    handler.Send(MenuRequest(L"C:\\a.txt").c_str());
    ASSERT_TRUE(WaitUntil([&] { return !peer.IsAcknowledged() && peer.ReceiveUnits()[0]; }, 3000));
    handler.Send(UnloadRequest);
    EXPECT_TRUE(WaitUntil([&] { return peer.ReceiveUnits()[0] == L'\0'; }, 1000));
    EXPECT_EQ(Statistics().withdrawn, 1u);
    EXPECT_EQ(TakeEvents(),
              (std::vector<Event>{{RVKIT_EVENT_UNLOAD, 0, 0, L""},
                                  {RVKIT_EVENT_WITHDRAWN, 0, 0, L"the handler unloaded"}}));
    EXPECT_EQ(RvKitUpdateEntry(kit, entry, L"late", 1), RVKIT_E_STALE);
    // A menu still open sends its command after the unload.
    handler.Send(CommandRequest(2).c_str());
    EXPECT_TRUE(WaitUntil([&] { return Commands().size() == 1; }, 1000));
}

TEST_F(KitServingTest, WithdrawsAnUpdateNobodyTakes)
{
    RvKitEntry entry = 0;
    build = TwoItems(&entry);
    Start();
    ASSERT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(RvKitUpdateEntry(kit, entry, L"unread", 1), RVKIT_OK);
    ASSERT_NE(WaitForReply(1), L"");
    // The menu has closed: nobody reads or acknowledges.
    EXPECT_TRUE(WaitUntil([&] { return peer.ReceiveUnits()[0] == L'\0'; }, 4000));
    EXPECT_EQ(Statistics().withdrawn, 1u);
    EXPECT_EQ(TakeEvents(), (std::vector<Event>{{RVKIT_EVENT_UPDATE_SENT, 1, 0, L" 2 \"unread\""},
                                                {RVKIT_EVENT_WITHDRAWN, 1, 0,
                                                 L"the menu it was meant for has closed"}}));
    EXPECT_EQ(RvKitUpdateEntry(kit, entry, L"more", 1), RVKIT_E_STALE);
}

TEST_F(KitServingTest, ASlowCallbackGetsNoReplyThatCouldLandOnTheNextRequest)
{
    std::atomic<DWORD> delayMs{2700};
    build = [&](RvKitMenu* menu, const wchar_t* path) {
        Sleep(delayMs.load());
        RvKitMenuAddItem(menu, RVKIT_TOP, path, 1);
    };
    Start();
    EXPECT_EQ(RightClick(L"C:\\slow.txt"), L"");
    // Nothing comes later either.
    Sleep(500);
    EXPECT_EQ(peer.ReceiveUnits()[0], L'\0');
    EXPECT_EQ(Statistics().lateMenus, 1u);
    const std::vector<Event> seen = TakeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, RVKIT_EVENT_MENU_LATE);
    EXPECT_GE(seen[0].number, 2500u);

    delayMs = 0;
    const std::wstring reply = RightClick(L"C:\\quick.txt");
    EXPECT_NE(reply.find(L"quick"), std::wstring::npos) << reply;
    EXPECT_EQ(reply.find(L"slow"), std::wstring::npos) << reply;
    handler.Acknowledge();
}

TEST_F(KitServingTest, StopIsBoundedAndRefusedInsideACallback)
{
    std::atomic<RvKitResult> insideStop{RVKIT_OK};
    std::atomic<RvKitResult> insideDestroy{RVKIT_OK};
    build = [&](RvKitMenu*, const wchar_t*) {
        insideStop = RvKitStop(kit, RVKIT_INFINITE);
        insideDestroy = RvKitDestroy(kit);
        Sleep(1000);
    };
    Start();
    EXPECT_EQ(RvKitStart(kit), RVKIT_E_STATE);
    handler.Send(MenuRequest(L"C:\\a.txt").c_str());
    ASSERT_TRUE(WaitUntil([&] { return MenuCount() == 1; }, 2000));
    EXPECT_EQ(RvKitStop(kit, 100), RVKIT_E_TIMEOUT);
    EXPECT_EQ(RvKitStop(kit, RVKIT_INFINITE), RVKIT_OK);
    EXPECT_EQ(insideStop.load(), RVKIT_E_WRONG_THREAD);
    EXPECT_EQ(insideDestroy.load(), RVKIT_E_WRONG_THREAD);
}

TEST_F(KitServingTest, LooksAtMostTwentyTimesASecondWhileIdle)
{
    Start();
    Sleep(200);
    const uint32_t before = Statistics().looks;
    Sleep(2000);
    const uint32_t looks = Statistics().looks - before;
    EXPECT_LE(looks, 40u);
    EXPECT_GE(looks, 20u);
}

TEST(KitInterface, VersionAndArguments)
{
    EXPECT_EQ(RvKitVersion(), RVKIT_VERSION);
    EXPECT_EQ(RvKitVersion() >> 16, 1u);
    RvKit* kit = reinterpret_cast<RvKit*>(1);
    EXPECT_EQ(RvKitCreate(nullptr, nullptr, nullptr, &kit), RVKIT_E_INVALID);
    EXPECT_EQ(kit, nullptr);
    EXPECT_EQ(RvKitDestroy(nullptr), RVKIT_OK);
    EXPECT_EQ(RvKitUpdateEntry(nullptr, 1, L"x", 1), RVKIT_E_INVALID);
    EXPECT_EQ(RvKitMenuAddItem(nullptr, RVKIT_TOP, L"x", 1), 0u);
}
