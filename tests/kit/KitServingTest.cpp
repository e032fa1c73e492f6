// The kit serving the sections in this process, with the handler's own
// channel class on the other side playing the handler: its send section
// announced in the turn section's sequence word as the DLL announces it, or
// written unit by unit by the test where a write must stall or carry no
// sequence. The program's side is what a vendor writes: the C calls.

#include "kit/include/rivudezer_kit.h"
#include "link/DesktopChannel.h"
#include "link/LogonTurn.h"
#include "link/Messages.h"
#include "platform/Raii.h"
#include "platform/SharedSection.h"
#include "protocol/CompanionState.h"
#include "protocol/SelectionSection.h"
#include "protocol/Wakeups.h"
#include "support/PeerSections.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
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
    uintptr_t tag;
};

struct Event
{
    uint32_t event;
    uint32_t number;
    uintptr_t tag;
    std::wstring text;
    bool operator==(const Event& other) const
    {
        return event == other.event && number == other.number && tag == other.tag &&
               text == other.text;
    }
};

void PrintTo(const Event& event, std::ostream* out)
{
    *out << "event " << event.event << " number " << event.number << " tag " << event.tag
         << " text \"" << std::string(event.text.begin(), event.text.end()) << "\"";
}

// The calls as the old tests made them: the entry, or 0 when refused.
RvKitEntry Item(RvKitMenu* menu, RvKitEntry parent, const wchar_t* caption, int enabled,
                uintptr_t tag = 0)
{
    RvKitEntry entry = 0;
    RvKitMenuAddItem(menu, parent, caption, enabled != 0 ? RVKIT_ENTRY_ENABLED : 0u, tag, &entry);
    return entry;
}

RvKitEntry Submenu(RvKitMenu* menu, RvKitEntry parent, const wchar_t* caption, uintptr_t tag = 0)
{
    RvKitEntry entry = 0;
    RvKitMenuAddSubmenu(menu, parent, caption, RVKIT_ENTRY_ENABLED, tag, &entry);
    return entry;
}

constexpr int Keep = -1;

// enabled: 0 grays, 1 enables, Keep leaves it.
RvKitResult Update(RvKit* kit, RvKitEntry entry, const wchar_t* caption, int enabled)
{
    return RvKitUpdateEntry(kit, entry, caption, enabled == 1 ? RVKIT_ENTRY_ENABLED : 0u,
                            enabled == Keep ? 0u : RVKIT_ENTRY_ENABLED);
}

std::wstring PathOf(const RvKitRequest* request)
{
    const wchar_t* path = L"";
    EXPECT_EQ(RvKitRequestGetPath(request, &path), RVKIT_OK);
    return path;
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
        CreateKit();
    }

    // kit, created with this fixture's callbacks.
    void CreateKit()
    {
        RvKitOptions options{};
        options.size = sizeof(options);
        options.onMenu = OnMenu;
        options.onCommand = OnCommand;
        options.onMenuClosed = OnClosed;
        options.onEvent = OnEvent;
        options.context = this;
        ASSERT_EQ(RvKitCreate(&options, &kit), RVKIT_OK);
    }

    void TearDown() override
    {
        EXPECT_EQ(RvKitDestroy(kit), RVKIT_OK);
        TurnSection* words = turns.Extension();
        words->layout = TurnSectionLayout;
        words->core.conversation = 0;
        words->heldFor = 0;
        words->sendHeldUntil = 0;
        words->core.turn = 0;
        words->core.holderProcessId = 0;
        words->conversationProcessId = 0;
    }

    static void RVKIT_CALL OnMenu(RvKitMenu* menu, const RvKitRequest* request, void* context)
    {
        KitServingTest* self = static_cast<KitServingTest*>(context);
        const std::wstring path = PathOf(request);
        {
            std::lock_guard<std::mutex> held(self->lock);
            self->menuPaths.push_back(path);
        }
        if (self->build)
            self->build(menu, path.c_str());
        if (self->afterBuild)
            self->afterBuild(menu, request);
    }

    static void RVKIT_CALL OnCommand(const RvKitCommand* command, void* context)
    {
        KitServingTest* self = static_cast<KitServingTest*>(context);
        Command seen{0, L"", 0};
        const RvKitRequest* request = nullptr;
        EXPECT_EQ(RvKitCommandGetEntry(command, &seen.entry), RVKIT_OK);
        EXPECT_EQ(RvKitCommandGetTag(command, &seen.tag), RVKIT_OK);
        EXPECT_EQ(RvKitCommandGetRequest(command, &request), RVKIT_OK);
        seen.path = PathOf(request);
        if (self->onCommand)
            self->onCommand();
        std::lock_guard<std::mutex> held(self->lock);
        self->commands.push_back(seen);
    }

    static void RVKIT_CALL OnClosed(const RvKitRequest* request, void* context)
    {
        KitServingTest* self = static_cast<KitServingTest*>(context);
        const std::wstring path = PathOf(request);
        std::lock_guard<std::mutex> held(self->lock);
        self->closed.push_back(path);
    }

    static void RVKIT_CALL OnEvent(const RvKitEvent* event, void* context)
    {
        KitServingTest* self = static_cast<KitServingTest*>(context);
        // The looks the kit takes for older writers are not what these
        // tests look at.
        if (event->kind == RVKIT_EVENT_OLDER_WRITER)
            return;
        std::lock_guard<std::mutex> held(self->lock);
        self->events.push_back(Event{event->kind, event->number, event->tag, event->text});
    }

    std::vector<Event> TakeEvents()
    {
        std::lock_guard<std::mutex> held(lock);
        return std::exchange(events, {});
    }

    void Start() { ASSERT_EQ(RvKitStart(kit), RVKIT_OK); }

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
    std::function<void(RvKitMenu*, const RvKitRequest*)> afterBuild;
    std::function<void()> onCommand;
    std::mutex lock;
    std::vector<std::wstring> closed;
    std::vector<std::wstring> menuPaths;
    std::vector<Command> commands;
    std::vector<Event> events;
};

// Two items below the top entry; the second is handed out through entry.
Builder TwoItems(RvKitEntry* entry = nullptr)
{
    return [entry](RvKitMenu* menu, const wchar_t*) {
        RvKitMenuSetTitle(menu, L"T");
        Item(menu, RVKIT_TOP, L"A", 1);
        const RvKitEntry second = Item(menu, RVKIT_TOP, L"B", 0);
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
        const RvKitEntry sub = Submenu(menu, RVKIT_TOP, L"S", 14);
        entries[0] = Item(menu, RVKIT_TOP, L"q\"uote'", 1, 10);
        EXPECT_EQ(RvKitMenuAddSeparator(menu, RVKIT_TOP), RVKIT_OK);
        // Added after its siblings, numbered before them: a parent first.
        // C0 and C1 controls and U+007F are dropped.
        entries[2] = Item(menu, sub,
                          L"c\x01\x1f\x7F\x85\x9F"
                          L"d\ttab\xFFFF\xD800",
                          1, 12);
        entries[3] = Item(menu, sub, L"\xD83D\xDE00 off", 0, 13);
        entries[4] = sub;
        // Not a parent: nothing is added.
        entries[5] = Item(menu, entries[0], L"lost", 1);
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
                                {RVKIT_EVENT_COMMAND_IGNORED, 5, 0, L""},
                                {RVKIT_EVENT_COMMAND_IGNORED, 1, 14, L"S"},
                                {RVKIT_EVENT_COMMAND_IGNORED, 9, 0, L""},
                                {RVKIT_EVENT_COMMAND_IGNORED, 0, 0, L"Top & <co>"},
                            }));
    const std::vector<Command> seen = Commands();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].entry, entries[2]);
    EXPECT_EQ(seen[1].entry, entries[0]);
    EXPECT_EQ(seen[0].tag, 12u);
    EXPECT_EQ(seen[1].tag, 10u);
    EXPECT_EQ(seen[0].path, path);
    EXPECT_EQ(seen[1].path, path);
}

// Where the handler says which conversation a standing command comes from,
// the command names an entry of that conversation's menu, and its path.
TEST_F(KitServingTest, ACommandNamesTheMenuItCameFrom)
{
    std::vector<RvKitEntry> seconds;
    build = [&](RvKitMenu* menu, const wchar_t*) {
        Item(menu, RVKIT_TOP, L"A", 1);
        seconds.push_back(Item(menu, RVKIT_TOP, L"B", 1));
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
    // A command the handler sends to stand names its conversation for the
    // grace period; a plain text names none.
    const struct
    {
        LONG heldFor;
        bool stands; // false: a plain send over a hold that has passed
        int menu;    // -1: not reported
    } cases[] = {
        {101, true, 0},  {102, true, 1},
        {0, false, 1},   // no conversation named: the menu answered last
        {101, false, 1}, // a hold that has passed names nothing any more
        {999, true, -1}, // a menu the kit never answered
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "held for " << c.heldFor << (c.stands ? ", standing" : ""));
        if (c.stands)
        {
            handler.SendToStand(CommandRequest(2).c_str(), c.heldFor);
        }
        else
        {
            Sleep(CommandGraceMs);
            words->heldFor = c.heldFor;
            words->sendHeldUntil = static_cast<LONG>(GetTickCount() - 10);
            handler.Send(CommandRequest(2).c_str());
        }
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
             Item(menu, RVKIT_TOP, L"A", 1);
             RvKitMenuAnswerBusy(menu);
         },
         L"<LumoMessage><Status>Busy</Status></LumoMessage>"},
        {"error",
         [](RvKitMenu* menu, const wchar_t*) { RvKitMenuAnswerError(menu, L"No <disk> & no\ncd"); },
         L"<LumoMessage><Status>No &lt;disk&gt; &amp; nocd</Status></LumoMessage>"},
        {"error cut between whole characters",
         [](RvKitMenu* menu, const wchar_t*) {
             // 4095 units hold 4051 of text: the pair at 4051 and 4052 goes whole.
             std::wstring text(4050, L'e');
             text += L"\xD83D\xDE00tail";
             RvKitMenuAnswerError(menu, text.c_str());
         },
         L"<LumoMessage><Status>" + std::wstring(4050, L'e') + L"</Status></LumoMessage>"},
    };
    Start();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        build = c.build;
        EXPECT_EQ(RightClick(L"C:\\a.txt"), c.reply);
        handler.Acknowledge();
    }
    EXPECT_EQ(TakeEvents(), std::vector<Event>{});
}

// The reply is counted exactly as it is written: a menu of exactly 4095
// units goes out; a unit more, by an entry, the title or an update posted
// during the callback, is refused when it is asked for, and the menu that
// fits is sent, with an event.
TEST_F(KitServingTest, CountsTheReplyExactlyAndRefusesWhatWouldNotFit)
{
    RvKitResult oneUnitMore = RVKIT_OK;
    RvKitResult exact = RVKIT_E_INVALID;
    RvKitResult title = RVKIT_OK;
    RvKitResult update = RVKIT_OK;
    build = [&](RvKitMenu* menu, const wchar_t*) {
        // 94 fixed units, 71 for each item of 40: 55 of them leave 96, an
        // item with a caption of 65.
        RvKitEntry first = 0;
        for (int i = 0; i < 55; ++i)
            EXPECT_EQ(RvKitMenuAddItem(menu, RVKIT_TOP, std::wstring(40, L'x').c_str(),
                                       RVKIT_ENTRY_ENABLED, 0, i == 0 ? &first : nullptr),
                      RVKIT_OK);
        oneUnitMore = RvKitMenuAddItem(menu, RVKIT_TOP, std::wstring(66, L'y').c_str(),
                                       RVKIT_ENTRY_ENABLED, 0, nullptr);
        exact = RvKitMenuAddItem(menu, RVKIT_TOP, std::wstring(65, L'y').c_str(),
                                 RVKIT_ENTRY_ENABLED, 0, nullptr);
        title = RvKitMenuSetTitle(menu, L"T");
        std::thread poster([&] { update = Update(kit, first, std::wstring(41, L'x').c_str(), 1); });
        poster.join();
    };
    Start();
    const std::wstring reply = RightClick(L"C:\\a.txt");
    EXPECT_EQ(oneUnitMore, RVKIT_E_TOO_LARGE);
    EXPECT_EQ(exact, RVKIT_OK);
    EXPECT_EQ(title, RVKIT_E_TOO_LARGE);
    EXPECT_EQ(update, RVKIT_E_TOO_LARGE);
    EXPECT_EQ(reply.size(), 4095u);
    EXPECT_EQ(reply.rfind(std::wstring(ReplyStart) + L"<menubar value=\"\" enabled=\"true\">", 0),
              0u);
    handler.Acknowledge();
    const std::vector<Event> seen = TakeEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, RVKIT_EVENT_MENU_TOO_LARGE);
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
        sub = Submenu(menu, RVKIT_TOP, L"S");
        // Offsets 3 to 20 (0x14): the two bases differ from 10 on.
        for (int i = 0; i < 18; ++i)
            items.push_back(Item(menu, sub, std::to_wstring(i).c_str(), 0));
    };
    Start();
    ASSERT_NE(RightClick(L"C:\\a.txt"), L"");
    // Posted while the menu's reply is still the handler's: they wait, and
    // are coalesced.
    std::thread poster([&] {
        EXPECT_EQ(Update(kit, items[17], L"first", Keep), RVKIT_OK);
        EXPECT_EQ(Update(kit, items[17], L"x < y", 1), RVKIT_OK);
        EXPECT_EQ(Update(kit, items[0], nullptr, 1), RVKIT_OK);
        EXPECT_EQ(Update(kit, separator, L"no", 1), RVKIT_E_INVALID);
        EXPECT_EQ(Update(kit, sub, L"no", 1), RVKIT_E_INVALID);
    });
    poster.join();
    handler.Acknowledge();
    // Both may come in one reply, or one before the other.
    std::wstring updates = WaitForReply(2);
    for (int i = 0; i < 2 && (updates.find(L"menuID=\"14\"") == std::wstring::npos ||
                              updates.find(L"menuID=\"3\"") == std::wstring::npos);
         ++i)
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
    EXPECT_EQ(Update(kit, items[5], L"again", 0), RVKIT_OK);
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
    EXPECT_EQ(Statistics().standingReads, 0u);
}

TEST_F(KitServingTest, ReadsTwiceWhereNoSequenceIsKept)
{
    build = TwoItems();
    Start();
    // The kit's first look finds the section empty; what comes after it is
    // written while the kit looks.
    Sleep(200);
    // An older copy of the DLL: a write leaves the word alone, or the layout
    // word is absent (a section such a copy made; once kept, a word never
    // goes, so that case comes last).
    for (bool layout : {true, false})
    {
        SCOPED_TRACE(layout ? "a write without the word" : "no layout");
        turns.Extension()->layout = layout ? TurnSectionLayout : 0;
        const std::wstring path = layout ? L"C:\\b.txt" : L"C:\\a.txt";
        const uint32_t standing = Statistics().standingReads;
        SlowWrite(MenuRequest(path.c_str()), 0, false);
        EXPECT_EQ(WaitForReply(3), TwoItemsReply);
        EXPECT_EQ(Statistics().standingReads, standing + 1);
        handler.Acknowledge();
        ASSERT_EQ(MenuCount(), layout ? 1u : 2u);
    }
}

TEST_F(KitServingTest, ANewMenuDropsTheUpdatesOfTheOneBefore)
{
    RvKitEntry entry = 0;
    build = TwoItems(&entry);
    Start();
    ASSERT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    const RvKitEntry old = entry;
    // The handler has not taken the reply yet: the update waits its turn.
    EXPECT_EQ(Update(kit, old, L"for a", 1), RVKIT_OK);
    ASSERT_EQ(RightClick(L"C:\\b.txt"), TwoItemsReply);
    EXPECT_NE(entry, old);
    handler.Acknowledge();
    EXPECT_EQ(Update(kit, old, L"for a", 1), RVKIT_E_STALE);
    EXPECT_EQ(WaitForReply(0.5), L"");
    EXPECT_EQ(Update(kit, entry, L"for b", 1), RVKIT_OK);
    EXPECT_NE(WaitForReply(2).find(L"for b"), std::wstring::npos);
    handler.Acknowledge();
}

// A worker may still hold an entry of a kit the program has destroyed and
// created again: it is refused by the new kit, never taken for the entry in
// the same place of the new kit's menu.
TEST_F(KitServingTest, AnEntryOfADestroyedKitIsNeverTakenForOneOfTheNext)
{
    RvKitEntry entry = 0;
    build = TwoItems(&entry);
    Start();
    ASSERT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    handler.Acknowledge();
    const RvKitEntry old = entry;
    ASSERT_EQ(RvKitDestroy(kit), RVKIT_OK);
    CreateKit();
    Start();
    ASSERT_EQ(RightClick(L"C:\\b.txt"), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_NE(entry, old);
    EXPECT_EQ(Update(kit, old, L"for a", 1), RVKIT_E_STALE);
    EXPECT_EQ(WaitForReply(0.5), L"");
    EXPECT_EQ(Update(kit, entry, L"for b", 1), RVKIT_OK);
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
    EXPECT_EQ(Update(kit, entry, L"late", 1), RVKIT_E_STALE);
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
    EXPECT_EQ(Update(kit, entry, L"unread", 1), RVKIT_OK);
    ASSERT_NE(WaitForReply(1), L"");
    // The menu has closed: nobody reads or acknowledges.
    EXPECT_TRUE(WaitUntil([&] { return peer.ReceiveUnits()[0] == L'\0'; }, 4000));
    EXPECT_EQ(Statistics().withdrawn, 1u);
    EXPECT_EQ(TakeEvents(), (std::vector<Event>{{RVKIT_EVENT_UPDATE_SENT, 1, 0, L" 2 \"unread\""},
                                                {RVKIT_EVENT_WITHDRAWN, 1, 0,
                                                 L"the menu it was meant for has closed"}}));
    EXPECT_EQ(Update(kit, entry, L"more", 1), RVKIT_E_STALE);
}

TEST_F(KitServingTest, ASlowCallbackGetsNoReplyThatCouldLandOnTheNextRequest)
{
    std::atomic<DWORD> delayMs{2900};
    build = [&](RvKitMenu* menu, const wchar_t* path) {
        Sleep(delayMs.load());
        Item(menu, RVKIT_TOP, path, 1);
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
    EXPECT_GE(seen[0].number, 2800u);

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

TEST_F(KitServingTest, LooksAtMostElevenTimesASecondWhileIdle)
{
    Start();
    Sleep(200);
    const uint32_t before = Statistics().looks;
    Sleep(2000);
    const uint32_t looks = Statistics().looks - before;
    EXPECT_LE(looks, 23u);
    EXPECT_GE(looks, 15u);
}

// A command read while the command callback still runs is queued for it:
// the sections are read on a thread of the kit's own.
TEST_F(KitServingTest, ACommandDuringALongCommandCallbackIsNotLost)
{
    build = TwoItems();
    std::atomic<int> running{0};
    onCommand = [&] {
        if (running++ == 0)
            Sleep(1000);
    };
    Start();
    ASSERT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    handler.Acknowledge();
    handler.Send(CommandRequest(1).c_str());
    ASSERT_TRUE(WaitUntil([&] { return running.load() == 1; }, 1000));
    handler.Send(CommandRequest(2).c_str());
    Sleep(150);
    handler.Send(CommandRequest(1).c_str());
    EXPECT_TRUE(WaitUntil([&] { return Commands().size() == 3; }, 3000));
}

// A reply is written only while its request is the one the handler waits
// on, and only within the handler's time counted from when the request was
// written: a newer request in between, or a request written long before the
// kit read it (a cold start), gets no late reply that another right-click
// could take.
TEST_F(KitServingTest, ALateReplyNeverAnswersANewerRequest)
{
    std::atomic<DWORD> delayMs{600};
    build = [&](RvKitMenu* menu, const wchar_t* path) {
        Sleep(delayMs.load());
        Item(menu, RVKIT_TOP, (std::wstring(L"Open ") + path).c_str(), 1);
    };
    Start();
    handler.Send(MenuRequest(L"C:\\slowA.txt").c_str());
    ASSERT_TRUE(WaitUntil([&] { return MenuCount() == 1; }, 1000));
    delayMs = 0;
    const std::wstring reply = RightClick(L"C:\\fileB.txt");
    EXPECT_NE(reply.find(L"Open C:\\fileB.txt"), std::wstring::npos) << reply;
    EXPECT_EQ(reply.find(L"slowA"), std::wstring::npos) << reply;
    handler.Acknowledge();
    EXPECT_EQ(Statistics().supersededMenus, 1u);

    // Stamped as written 2.9 s ago by the classic menu: 2.8 s have passed.
    TurnSection* words = turns.Extension();
    words->requestSequence = words->sendSequence + 2;
    words->requestTick = static_cast<LONG>(GetTickCount() - 2900);
    words->requestOrigin = RequestOriginContextMenu;
    handler.Send(MenuRequest(L"C:\\cold.txt").c_str());
    Sleep(500);
    EXPECT_EQ(peer.ReceiveUnits()[0], L'\0');
    EXPECT_EQ(Statistics().lateMenus, 1u);
    // The first menu of Windows 11 gives up after 1 s: its request has
    // 800 ms, which the callback sees.
    uint32_t left = 0;
    uint32_t origin = 0;
    afterBuild = [&](RvKitMenu*, const RvKitRequest* request) {
        RvKitRequestGetTimeLeft(request, &left);
        RvKitRequestGetOrigin(request, &origin);
    };
    words->requestSequence = words->sendSequence + 2;
    words->requestTick = static_cast<LONG>(GetTickCount());
    words->requestOrigin = RequestOriginExplorerCommand;
    EXPECT_NE(RightClick(L"C:\\quick.txt"), L"");
    handler.Acknowledge();
    EXPECT_EQ(origin, RVKIT_ORIGIN_FIRST_MENU);
    EXPECT_LE(left, 800u);
    EXPECT_GE(left, 500u);
}

// The objects a callback is given are refused after it, or from another
// thread, and never reach another menu.
TEST_F(KitServingTest, AMenuKeptPastItsCallbackIsRefused)
{
    RvKitMenu* kept = nullptr;
    RvKitResult later = RVKIT_OK;
    RvKitResult elsewhere = RVKIT_OK;
    build = [&](RvKitMenu* menu, const wchar_t*) {
        if (kept != nullptr)
        {
            later = RvKitMenuSetTitle(kept, L"other file's");
            std::thread other([&] { elsewhere = RvKitMenuSetTitle(menu, L"from elsewhere"); });
            other.join();
        }
        kept = menu;
        RvKitMenuSetTitle(menu, L"T");
        Item(menu, RVKIT_TOP, L"A", 1);
        Item(menu, RVKIT_TOP, L"B", 0);
    };
    Start();
    ASSERT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(RvKitMenuSetTitle(kept, L"late"), RVKIT_E_STALE);
    ASSERT_EQ(RightClick(L"C:\\b.txt"), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(later, RVKIT_E_STALE);
    EXPECT_EQ(elsewhere, RVKIT_E_WRONG_THREAD);
    // The first menu was let go of when the second was asked for.
    std::lock_guard<std::mutex> held(lock);
    EXPECT_EQ(closed, std::vector<std::wstring>{L"C:\\a.txt"});
}

// An update the section could never carry is refused when it is posted, and
// the updates after it still reach the handler.
TEST_F(KitServingTest, AnUpdateTooLargeIsRefusedWhenPosted)
{
    RvKitEntry entry = 0;
    build = TwoItems(&entry);
    Start();
    ASSERT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(Update(kit, entry, std::wstring(4050, L'c').c_str(), 1), RVKIT_E_TOO_LARGE);
    EXPECT_EQ(Update(kit, entry, nullptr, 1), RVKIT_OK);
    EXPECT_EQ(WaitForReply(2), std::wstring(ReplyStart) +
                                   L"<submenu menuID=\"0\"><item menuID=\"2\" value=\"B\" "
                                   L"enabled=\"true\"/></submenu>" +
                                   ReplyEnd);
    handler.Acknowledge();
}

// The paths with their zeros, as the selection's text holds them.
std::wstring SelectionText(const std::vector<std::wstring>& selected)
{
    std::wstring joined;
    for (const std::wstring& path : selected)
        joined += path + L'\0';
    return joined;
}

// The selection section as the handler writes it for conversation.
void WriteSelection(SharedSection& selection, const std::wstring& text, LONG count, LONG units,
                    LONG omitted, LONG conversation)
{
    SelectionHeader* header = selection.As<SelectionHeader>();
    wchar_t* paths = reinterpret_cast<wchar_t*>(selection.As<char>() + sizeof(SelectionHeader));
    header->conversation = 0;
    std::copy(text.begin(), text.end(), paths);
    header->layout = SelectionLayout;
    header->count = count;
    header->omitted = omitted;
    header->units = units;
    header->conversation = conversation;
}

// The kit's own section says what it understands while it serves, and that
// nobody serves once it has stopped; the whole selection beside a request
// reaches the request object, and the command's.
TEST_F(KitServingTest, PublishesItsStateAndTakesTheWholeSelection)
{
    SharedSection state(CompanionStateSectionName, CompanionStateBytes);
    std::vector<std::wstring> given;
    uint32_t omitted = 9;
    afterBuild = [&](RvKitMenu*, const RvKitRequest* request) {
        uint32_t count = 0;
        given.clear();
        EXPECT_EQ(RvKitRequestGetSelectionCount(request, &count, &omitted), RVKIT_OK);
        for (uint32_t i = 0; i < count; ++i)
        {
            const wchar_t* path = nullptr;
            EXPECT_EQ(RvKitRequestGetSelectedPath(request, i, &path), RVKIT_OK);
            given.push_back(path);
        }
        const wchar_t* none = nullptr;
        EXPECT_EQ(RvKitRequestGetSelectedPath(request, count, &none), RVKIT_E_INVALID);
    };
    build = TwoItems();
    Start();
    const CompanionState* words = state.As<CompanionState>();
    EXPECT_EQ(words->processId, static_cast<LONG>(GetCurrentProcessId()));
    EXPECT_EQ(words->features, 0xF);
    EXPECT_EQ(words->layout, CompanionStateLayout);

    SharedSection selection(SelectionSectionName, SelectionSectionBytes);
    const auto writeSelection = [&](const std::wstring& text, LONG count, LONG units) {
        WriteSelection(selection, text, count, units, 2, 77);
    };
    turns.Extension()->core.conversation = 77;
    const std::wstring first = L"C:\\one.txt";
    const std::vector<std::wstring> three = {first, L"C:\\two & three", L"D:\\four"};
    const auto text = SelectionText;
    const LONG threeUnits = static_cast<LONG>(text(three).size());
    writeSelection(text(three), 3, threeUnits);
    ASSERT_EQ(RightClick(first), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(given, three);
    EXPECT_EQ(omitted, 2u);

    // A selection whose units do not hold together as its header says is not
    // taken: the request's path alone.
    const struct
    {
        const char* name;
        std::wstring text;
        LONG count;
        LONG units;
    } broken[] = {
        {"text after the last path", text({first}) + L"tail", 1, 15},
        {"an empty path", text({first, L""}), 2, 12},
        {"fewer paths than counted", text(three), 4, threeUnits},
        {"more paths than counted", text(three), 2, threeUnits},
        {"more units than the section has", text(three), 3,
         static_cast<LONG>(SelectionTextUnits) + 1},
        {"no units", text(three), 3, 0},
        {"another first path", text({L"C:\\other"}), 1, 9},
    };
    for (const auto& c : broken)
    {
        SCOPED_TRACE(c.name);
        writeSelection(c.text, c.count, c.units);
        ASSERT_EQ(RightClick(first), TwoItemsReply);
        handler.Acknowledge();
        EXPECT_EQ(given, std::vector<std::wstring>{first});
        EXPECT_EQ(omitted, 0u);
    }
    turns.Extension()->core.conversation = 0;
    selection.As<SelectionHeader>()->conversation = 0;

    ASSERT_EQ(RvKitStop(kit, RVKIT_INFINITE), RVKIT_OK);
    EXPECT_EQ(words->processId, 0);
}

TEST(KitInterface, VersionArgumentsAndResults)
{
    EXPECT_EQ(RvKitVersion(), RVKIT_VERSION);
    EXPECT_EQ(RVKIT_VERSION,
              (RVKIT_VERSION_MAJOR << 16) | (RVKIT_VERSION_MINOR << 8) | RVKIT_VERSION_PATCH);
    EXPECT_EQ(RvKitVersion() >> 16, 2u);
    RvKit* kit = reinterpret_cast<RvKit*>(1);
    EXPECT_EQ(RvKitCreate(nullptr, &kit), RVKIT_E_INVALID);
    EXPECT_EQ(kit, nullptr);
    RvKitOptions options{};
    options.size = sizeof(options);
    options.onMenu = [](RvKitMenu*, const RvKitRequest*, void*) {};
    // A header newer than the library, or of another major version.
    EXPECT_EQ(RvKitCreateVersioned(RVKIT_VERSION + 0x100, &options, &kit), RVKIT_E_VERSION);
    EXPECT_EQ(RvKitCreateVersioned(0x00010000u, &options, &kit), RVKIT_E_VERSION);
    RvKitResult last = RVKIT_OK;
    EXPECT_EQ(RvKitGetLastError(&last, nullptr), RVKIT_OK);
    EXPECT_EQ(last, RVKIT_E_VERSION);
    options.size = 8;
    EXPECT_EQ(RvKitCreate(&options, &kit), RVKIT_E_INVALID);
    options.size = sizeof(options);
    ASSERT_EQ(RvKitCreate(&options, &kit), RVKIT_OK);
    // Before it serves, no entry is of a menu shown; 0 and RVKIT_TOP are no
    // entries at all.
    EXPECT_EQ(RvKitUpdateEntry(kit, 0, L"x", 0, 0), RVKIT_E_INVALID);
    EXPECT_EQ(RvKitUpdateEntry(kit, RVKIT_TOP, L"x", 0, 0), RVKIT_E_INVALID);
    EXPECT_EQ(RvKitUpdateEntry(kit, 0x100000001ull, L"x", 0, 0), RVKIT_E_STALE);
    EXPECT_EQ(RvKitUpdateEntry(kit, 0x100000001ull, L"x", 2, 2), RVKIT_E_INVALID);
    EXPECT_EQ(RvKitDestroy(kit), RVKIT_OK);
    // The pointer of a destroyed kit is refused, never followed.
    EXPECT_EQ(RvKitUpdateEntry(kit, 0x100000001ull, L"x", 1, 1), RVKIT_E_INVALID);
    EXPECT_EQ(RvKitStart(kit), RVKIT_E_INVALID);
    EXPECT_EQ(RvKitDestroy(kit), RVKIT_E_INVALID);
    EXPECT_EQ(RvKitDestroy(nullptr), RVKIT_OK);
    EXPECT_EQ(RvKitMenuAddItem(nullptr, RVKIT_TOP, L"x", 1, 0, nullptr), RVKIT_E_INVALID);
    for (RvKitResult result = 0; result >= RVKIT_E_TOO_LARGE; --result)
        EXPECT_NE(std::wstring(RvKitResultText(result)), RvKitResultText(-1000)) << result;
}

// Older copies of the DLL signal nothing, and the oldest announce nothing
// either: a command they write and overwrite with the unload request 8 ms
// later (the handler released, the DLL unloaded) is seen only by a kit that
// looks often enough, and takes a text that stands for less than that.
TEST_F(KitServingTest, SeesTheCommandsOfOlderWritersBeforeTheirUnloadRequest)
{
    build = TwoItems();
    Start();
    const struct
    {
        const char* name;
        LONG layout;
        bool announced;
    } writers[] = {
        {"a turn section with the core alone", 0, false},
        {"a text changed while the word is not", TurnSectionLayout, false},
        {"announced, not signalled", TurnSectionLayout, true},
    };
    for (const auto& writer : writers)
    {
        SCOPED_TRACE(writer.name);
        turns.Extension()->layout = writer.layout;
        SlowWrite(MenuRequest(L"C:\a.txt"), 0, writer.announced);
        ASSERT_EQ(WaitForReply(3), TwoItemsReply);
        peer.ClearReceive();
        SlowWrite(AcknowledgementText, 0, writer.announced);
        constexpr int Picks = 20;
        for (int i = 0; i < Picks; ++i)
        {
            // At another moment of the kit's looks each time.
            Sleep(20 + 7 * i % 13);
            SlowWrite(CommandRequest(1), 0, writer.announced);
            Sleep(8);
            SlowWrite(UnloadRequest, 0, writer.announced);
        }
        Sleep(200);
        // A look at its moment sees every one; a tolerance for a loaded
        // machine's late wake-ups.
        EXPECT_GE(TakeCommands().size(), static_cast<size_t>(Picks - 2));
        TakeEvents();
    }
}

// A writer that does not announce its writes can take the reply, write "ACK"
// and the same request again (a second right-click on the same file) between
// two of the kit's looks: the text the kit reads is the one it answered, and
// the request is answered again.
TEST_F(KitServingTest, AnswersTheSameRequestAgainAfterAnAcknowledgementItDidNotSee)
{
    build = TwoItems();
    Start();
    const std::wstring request = MenuRequest(L"C:\\a.txt");
    for (LONG layout : {0L, TurnSectionLayout})
    {
        SCOPED_TRACE(layout != 0 ? "a text changed while the word is not"
                                 : "a turn section with the core alone");
        turns.Extension()->layout = layout;
        const size_t menus = MenuCount();
        SlowWrite(request, 0, false);
        ASSERT_EQ(WaitForReply(3), TwoItemsReply);
        peer.ClearReceive();
        SlowWrite(AcknowledgementText, 0, false);
        SlowWrite(request, 0, false);
        EXPECT_EQ(WaitForReply(3), TwoItemsReply);
        EXPECT_EQ(MenuCount(), menus + 2);
        peer.ClearReceive();
        SlowWrite(AcknowledgementText, 0, false);
    }
}

// A host killed between the two steps of its write leaves the sequence word
// odd, and the copies of the DLL that advance it by two keep it odd with
// every write. Once the word has stood odd for longer than a write takes,
// the kit reads every text as one that is not announced, at once: a menu
// comes, and commands before an unload request are seen. A writer that
// makes the word even again has it trusted again.
TEST_F(KitServingTest, ReadsOnPastAWriteItsWriterLeftUnfinished)
{
    build = TwoItems();
    Start();
    volatile LONG* sequence = &turns.Extension()->sendSequence;
    InterlockedIncrement(sequence);
    SlowWrite(MenuRequest(L"C:\\a.txt"), 0, true);
    ASSERT_EQ(WaitForReply(3), TwoItemsReply);
    peer.ClearReceive();
    SlowWrite(AcknowledgementText, 0, true);
    for (int i = 0; i < 10; ++i)
    {
        Sleep(20 + 7 * i % 13);
        SlowWrite(CommandRequest(1), 0, true);
        Sleep(8);
        SlowWrite(UnloadRequest, 0, true);
    }
    Sleep(200);
    EXPECT_GE(TakeCommands().size(), 8u);
    ASSERT_EQ(*sequence & 1, 1);
    size_t abandoned = 0;
    for (const Event& event : TakeEvents())
        abandoned += event.event == RVKIT_EVENT_ABANDONED_WRITE;
    EXPECT_EQ(abandoned, 1u);

    // A writer that finds the word odd carries it on to the next odd value
    // and ends even; the writes after it are announced as ever.
    InterlockedExchangeAdd(sequence, 2);
    peer.WriteRequest(MenuRequest(L"C:\\b.txt"));
    InterlockedIncrement(sequence);
    ASSERT_EQ(WaitForReply(3), TwoItemsReply);
    const uint32_t standing = Statistics().standingReads;
    handler.Acknowledge();
    handler.Send(MenuRequest(L"C:\\c.txt").c_str());
    ASSERT_EQ(WaitForReply(3), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(Statistics().standingReads, standing);
}

// A companion killed while it wrote a reply leaves the reply's head in the
// receive section, which the handler never clears (it clears complete
// replies), and its words in the kit's own section. The instance that
// follows it, and only the one that holds the instance, clears both as it
// starts; its first menu then comes.
TEST_F(KitServingTest, TheInstanceClearsWhatADeadInstanceLeft)
{
    build = TwoItems();
    SharedSection state(CompanionStateSectionName, CompanionStateBytes);
    CompanionState* words = state.As<CompanionState>();
    const std::wstring head = L"<LumoMessage><Status>Success</Status><menubar value=\"T\"";
    const auto leaveLeftovers = [&] {
        std::copy(head.begin(), head.end(), peer.ReceiveUnits());
        words->processId = 0x7FFFFFF0; // no process of this logon
        words->seenSequence = 41;
        words->answeredSequence = 43;
        words->reserved[0] = 7;
    };

    // Without the instance, the head may be a live instance's reply being
    // written: it stays.
    leaveLeftovers();
    Start();
    Sleep(200);
    EXPECT_EQ(std::wstring(peer.ReceiveUnits()), head);
    ASSERT_EQ(RvKitStop(kit, RVKIT_INFINITE), RVKIT_OK);
    TakeEvents();

    leaveLeftovers();
    ASSERT_EQ(RvKitClaimInstance(kit), RVKIT_OK);
    Start();
    EXPECT_EQ(peer.ReceiveUnits()[0], L'\0');
    EXPECT_EQ(words->processId, static_cast<LONG>(GetCurrentProcessId()));
    EXPECT_EQ(words->seenSequence, 0);
    EXPECT_EQ(words->answeredSequence, 0);
    EXPECT_EQ(words->reserved[0], 0);
    EXPECT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(TakeEvents(),
              (std::vector<Event>{{RVKIT_EVENT_LEFTOVERS_CLEARED, 0, 0, L"the receive section"}}));
}

// The kit's wake-ups and words for a handler that signals: SendSeen of the
// turn's holder once it has read a new text, with seenSequence stored first;
// ReplyWritten of the conversation's process after every write of the
// receive section (a reply, an update, a withdrawal), the reply's request
// named in answeredSequence before its first unit and 0 for an update.
TEST_F(KitServingTest, SignalsTheHandlerAndSaysWhatItSawAndAnswered)
{
    RvKitEntry entry = 0;
    build = TwoItems(&entry);
    const auto event = [](const wchar_t* prefix) {
        wchar_t name[WakeupNameUnits];
        WakeupEventName(prefix, GetCurrentProcessId(), name);
        return UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, name));
    };
    const UniqueHandle sendSeen = event(SendSeenEventPrefix);
    const UniqueHandle replyWritten = event(ReplyWrittenEventPrefix);
    ASSERT_TRUE(sendSeen && replyWritten);
    TurnSection* words = turns.Extension();
    words->core.turn = 1;
    words->core.holderProcessId = static_cast<LONG>(GetCurrentProcessId());
    words->conversationProcessId = static_cast<LONG>(GetCurrentProcessId());
    SharedSection stateSection(CompanionStateSectionName, CompanionStateBytes);
    const CompanionState* state = stateSection.As<CompanionState>();
    Start();
    const auto signalled = [](const UniqueHandle& handle) {
        return WaitForSingleObject(handle.Get(), 2000) == WAIT_OBJECT_0;
    };

    handler.Send(MenuRequest(L"C:\\a.txt").c_str());
    const LONG request = words->sendSequence;
    EXPECT_TRUE(signalled(sendSeen));
    EXPECT_EQ(state->seenSequence, request);
    EXPECT_TRUE(signalled(replyWritten));
    EXPECT_EQ(WaitForReply(0), TwoItemsReply);
    EXPECT_EQ(state->answeredSequence, request);
    handler.Acknowledge();
    EXPECT_TRUE(signalled(sendSeen));
    EXPECT_EQ(state->seenSequence, words->sendSequence);

    EXPECT_EQ(Update(kit, entry, L"new", 1), RVKIT_OK);
    EXPECT_TRUE(signalled(replyWritten));
    EXPECT_NE(WaitForReply(0).find(L"new"), std::wstring::npos);
    EXPECT_EQ(state->answeredSequence, 0);
    // Nobody takes the update: its withdrawal is a write too.
    EXPECT_TRUE(WaitForSingleObject(replyWritten.Get(), 4000) == WAIT_OBJECT_0);
    EXPECT_EQ(peer.ReceiveUnits()[0], L'\0');
}

// Where the handler stamps its request (here the first menu of Windows 11,
// which waits 1 s from the stamp).
void StampRequest(TurnSection& words, LONG origin)
{
    words.requestSequence = words.sendSequence + 2;
    words.requestTick = static_cast<LONG>(GetTickCount());
    words.requestOrigin = origin;
}

// A right-click on the same items while their menu is still being built (the
// first one gave up) is answered by that menu, in the second one's time.
TEST_F(KitServingTest, TheSameRequestAgainIsAnsweredInItsOwnTime)
{
    build = [](RvKitMenu* menu, const wchar_t*) {
        Sleep(1200);
        Item(menu, RVKIT_TOP, L"A", 1);
    };
    Start();
    TurnSection* words = turns.Extension();
    const std::wstring request = MenuRequest(L"C:\\a.txt");
    StampRequest(*words, RequestOriginExplorerCommand);
    handler.Send(request.c_str());
    Sleep(900);
    StampRequest(*words, RequestOriginExplorerCommand);
    handler.Send(request.c_str());
    EXPECT_NE(WaitForReply(1), L"");
    handler.Acknowledge();
    EXPECT_EQ(MenuCount(), 1u);
    EXPECT_EQ(Statistics().lateMenus, 0u);
}

// The same first items with more of them left out by the handler are another
// selection: written while the first one's menu is still being built, it gets
// a menu of its own, which counts what it left out.
TEST_F(KitServingTest, TheSameItemsWithAnotherCountLeftOutAreANewRequest)
{
    std::vector<uint32_t> omittedSeen;
    build = [](RvKitMenu* menu, const wchar_t*) {
        Sleep(600);
        Item(menu, RVKIT_TOP, L"A", 1);
    };
    afterBuild = [&](RvKitMenu*, const RvKitRequest* request) {
        uint32_t count = 0;
        uint32_t omitted = 0;
        EXPECT_EQ(RvKitRequestGetSelectionCount(request, &count, &omitted), RVKIT_OK);
        std::lock_guard<std::mutex> held(lock);
        omittedSeen.push_back(omitted);
    };
    Start();
    SharedSection selection(SelectionSectionName, SelectionSectionBytes);
    const std::wstring first = L"C:\\one.txt";
    const std::wstring text = SelectionText({first, L"C:\\two.txt"});
    const LONG units = static_cast<LONG>(text.size());
    turns.Extension()->core.conversation = 77;
    WriteSelection(selection, text, 2, units, 2, 77);
    const std::wstring request = MenuRequest(first.c_str());
    handler.Send(request.c_str());
    Sleep(300);
    WriteSelection(selection, text, 2, units, 5, 77);
    handler.Send(request.c_str());
    EXPECT_NE(WaitForReply(3), L"");
    handler.Acknowledge();
    {
        std::lock_guard<std::mutex> held(lock);
        EXPECT_EQ(omittedSeen, (std::vector<uint32_t>{2, 5}));
    }
    selection.As<SelectionHeader>()->conversation = 0;
}

// A menu reply the handler never reads (its right-click gave up, or its
// process died) is taken back 2 s after the handler's time, and its menu is
// closed: an older copy of the DLL would take it as the answer to its next
// request, whatever file that names.
TEST_F(KitServingTest, AMenuReplyNobodyReadsIsTakenBackAfterTheHandlersTime)
{
    RvKitEntry entry = 0;
    build = TwoItems(&entry);
    Start();
    StampRequest(*turns.Extension(), RequestOriginExplorerCommand);
    const ULONGLONG sent = GetTickCount64();
    handler.Send(MenuRequest(L"C:\\a.txt").c_str());
    ASSERT_TRUE(WaitUntil([&] { return peer.ReceiveUnits()[0] != L'\0'; }, 1000));
    ASSERT_TRUE(WaitUntil([&] { return peer.ReceiveUnits()[0] == L'\0'; }, 5000));
    EXPECT_GE(GetTickCount64() - sent, 2900u);
    EXPECT_EQ(Update(kit, entry, L"late", 1), RVKIT_E_STALE);
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> held(lock);
            return closed == std::vector<std::wstring>{L"C:\\a.txt"};
        },
        1000));
    EXPECT_EQ(TakeEvents(), (std::vector<Event>{{RVKIT_EVENT_WITHDRAWN, 0, 0,
                                                 L"the handler did not read it in its time"}}));
}

// A kit that starts before any handler has opened the turn section finds no
// sequence word; the first handler to open it announces and signals its
// request, which the kit then takes as exactly that write: stamped, with the
// conversation whose commands it names.
TEST_F(KitServingTest, TakesTheFirstAnnouncedWriteExactlyAfterItStartedWithoutTheWord)
{
    uint32_t origin = 0;
    build = TwoItems();
    afterBuild = [&](RvKitMenu*, const RvKitRequest* request) {
        RvKitRequestGetOrigin(request, &origin);
    };
    turns.Extension()->layout = 0;
    Start();
    Sleep(200);
    turns.Extension()->layout = TurnSectionLayout;
    turns.Extension()->core.conversation = 5;
    StampRequest(*turns.Extension(), RequestOriginContextMenu);
    EXPECT_EQ(RightClick(L"C:\\a.txt"), TwoItemsReply);
    handler.Acknowledge();
    EXPECT_EQ(origin, RVKIT_ORIGIN_CONTEXT_MENU);
    EXPECT_EQ(Statistics().standingReads, 0u);
    // The command names that conversation's menu.
    handler.SendToStand(CommandRequest(1).c_str(), 5);
    EXPECT_TRUE(WaitUntil([&] { return Commands().size() == 1; }, 1000));
}
