#include "link/DesktopChannel.h"
#include "protocol/Protocol.h"
#include "link/LinkLimits.h"
#include "link/Messages.h"
#include "platform/Raii.h"
#include "protocol/CompanionState.h"
#include "protocol/Wakeups.h"
#include "support/PeerSections.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
class DesktopChannelTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        peer.ClearSend();
        peer.ClearReceive();
    }

    std::wstring SendText() const { return peer.Request(); }
    bool SendSectionZeroFrom(size_t first) const
    {
        for (size_t i = first; i < SendUnits; ++i)
        {
            if (peer.SendUnits()[i] != L'\0')
                return false;
        }
        return true;
    }

    // The peer's views keep the sections alive between tests.
    PeerSections peer;
    DesktopChannel channel;
};

ULONGLONG ElapsedMs(ULONGLONG start)
{
    return GetTickCount64() - start;
}
} // namespace

TEST_F(DesktopChannelTest, SendZeroFillsEverythingAfterTheText)
{
    channel.Send(std::wstring(40, L'x').c_str());
    channel.Send(L"short");
    EXPECT_EQ(SendText(), L"short");
    EXPECT_TRUE(SendSectionZeroFrom(5));
}

TEST_F(DesktopChannelTest, SendCutsAt1280UnitsWithoutTerminator)
{
    std::wstring exact(1280, L'a');
    exact.back() = L'z';
    channel.Send(exact.c_str());
    EXPECT_EQ(SendText(), exact);
    EXPECT_EQ(peer.SendUnits()[1279], L'z');

    std::wstring longer(1280, L'b');
    longer += L'c';
    channel.Send(longer.c_str());
    EXPECT_EQ(SendText(), std::wstring(1280, L'b'));
}

TEST_F(DesktopChannelTest, MenuRequestFitsUpTo1202UnitsOfPath)
{
    channel.Send(MenuRequest(std::wstring(1202, L'p').c_str()).c_str());
    std::wstring sent = SendText();
    EXPECT_EQ(sent.size(), 1280u);
    EXPECT_EQ(sent.substr(sent.size() - 20), L"</LumoClientMessage>");

    channel.Send(MenuRequest(std::wstring(1203, L'p').c_str()).c_str());
    sent = SendText();
    EXPECT_EQ(sent.size(), 1280u);
    EXPECT_EQ(sent.substr(sent.size() - 19), L"</LumoClientMessage");
}

TEST_F(DesktopChannelTest, PatternAlreadyPresentIsFoundWithoutSleeping)
{
    peer.WriteReply(L"<LumoMessage><Status>Success</Status></LumoMessage>");
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 3), 0);
    EXPECT_LT(ElapsedMs(start), 90u);
    EXPECT_FALSE(channel.IsWaitInProgress());
}

TEST_F(DesktopChannelTest, LimitOfThreeGivesUpAfterThirtySleeps)
{
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 3), 1);
    ULONGLONG elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 2900u);
    EXPECT_LT(elapsed, 4500u);
    EXPECT_FALSE(channel.IsWaitInProgress());
    EXPECT_FALSE(channel.IsCancelRequested());
}

TEST_F(DesktopChannelTest, ReplyDuringTheWaitIsFound)
{
    std::thread writer([this] {
        Sleep(350);
        peer.WriteReply(L"<LumoMessage><Status>Busy</Status></LumoMessage>");
    });
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 3), 0);
    writer.join();
}

TEST_F(DesktopChannelTest, LimitZeroSearchesOnceAndGivesUp)
{
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 0), 1);
    EXPECT_LT(ElapsedMs(start), 90u);
    peer.WriteReply(L"<LumoMessage/></LumoMessage>");
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 0), 0);
}

TEST_F(DesktopChannelTest, ClosingTagIsMatchedWithItsCase)
{
    peer.WriteReply(L"<LumoMessage><Status>Success</Status></LUMOMESSAGE>");
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 0.3), 1);
}

TEST_F(DesktopChannelTest, CancelWithNothingWaitingReturnsAtOnce)
{
    ULONGLONG start = GetTickCount64();
    channel.CancelWait();
    EXPECT_LT(ElapsedMs(start), 50u);
    EXPECT_FALSE(channel.IsCancelRequested());
    // No request was left behind: a later wait still finds its reply.
    std::thread writer([this] {
        Sleep(250);
        peer.WriteReply(L"<LumoMessage/></LumoMessage>");
    });
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 3), 0);
    writer.join();
}

TEST_F(DesktopChannelTest, CancelEndsAnUnlimitedWait)
{
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = channel.WaitForReply(ReplyClosingTag); });
    EXPECT_TRUE(WaitUntil([&] { return channel.IsWaitInProgress(); }, 10000, 1));
    ULONGLONG start = GetTickCount64();
    channel.CancelWait();
    EXPECT_LT(ElapsedMs(start), 400u);
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_FALSE(channel.IsCancelRequested());
    EXPECT_FALSE(channel.IsWaitInProgress());
}

TEST_F(DesktopChannelTest, CancelOvertakenByAFoundReplyStaysPendingForTheNextWait)
{
    std::atomic<int> first{-1};
    std::atomic<DWORD> waiterId{0};
    std::thread waiter([&] {
        waiterId = GetCurrentThreadId();
        first = channel.WaitForReply(ReplyClosingTag);
    });
    EXPECT_TRUE(WaitUntil([&] { return channel.IsWaitInProgress(); }, 10000, 1));
    Sleep(20); // well inside the waiter's first 100 ms sleep
    // The waiter is held in that sleep while the reply arrives and the cancel
    // is requested: when it goes on, it searches before it looks at its cancel
    // flag, so it reports the reply and leaves the request standing.
    const UniqueHandle waiterThread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, waiterId.load()));
    EXPECT_TRUE(waiterThread);
    SuspendThread(waiterThread.Get());
    peer.WriteReply(L"<LumoMessage/></LumoMessage>");
    // A deadline far beyond the default, so that a slow machine cannot make
    // the cancel withdraw its request before the next wait comes.
    std::atomic<bool> cancelReturned{false};
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        cancelled = channel.CancelWait(GetTickCount64() + 60000);
        cancelReturned = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return channel.IsCancelRequested(); }, 10000, 1));
    ResumeThread(waiterThread.Get());
    waiter.join();

    EXPECT_EQ(first.load(), 0) << "the wait gave up instead of reporting its reply";
    EXPECT_TRUE(channel.IsCancelRequested()) << "the found reply took the cancel request along";
    Sleep(150);
    EXPECT_FALSE(cancelReturned.load()) << "the cancel returned before any wait gave up";
    peer.ClearReceive();
    // The next wait searches once, finds nothing, and gives up on the request.
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag), 1);
    EXPECT_LT(ElapsedMs(start), 90u);
    canceller.join();
    EXPECT_TRUE(cancelReturned.load());
    EXPECT_TRUE(cancelled.load()) << "the cancel withdrew its request instead";
    EXPECT_FALSE(channel.IsCancelRequested());
}

TEST_F(DesktopChannelTest, AcknowledgeClearsTheReceiveSectionAndSendsAck)
{
    channel.Send(std::wstring(100, L'q').c_str());
    for (size_t i = 0; i < ReceiveUnits; ++i)
        peer.ReceiveUnits()[i] = L'r';
    channel.Acknowledge();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(peer.ReceiveUnits());
    for (size_t i = 0; i < ReceiveSectionBytes; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(SendText(), L"ACK");
    EXPECT_TRUE(SendSectionZeroFrom(3));
}

// An echo shows that the companion has read the acknowledgement: nothing
// waits for it to go, and the next text may replace the acknowledgement at
// once.
TEST_F(DesktopChannelTest, AnEchoedAcknowledgementHoldsNobody)
{
    for (const wchar_t* echo : {L"ACK", L"aCk"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(echo)));
        peer.WriteReply(echo);
        const ULONGLONG start = GetTickCount64();
        EXPECT_TRUE(channel.Send(L"ack"));
        EXPECT_FALSE(channel.IsSendInProgress());
        EXPECT_TRUE(channel.Send(L"next"));
        EXPECT_LT(ElapsedMs(start), 500u);
        EXPECT_EQ(SendText(), L"next");
        EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 0.0), 1);
    }
}

// The update thread's wait ends as soon as its condition fails, and only
// then (or when cancelled); the condition is not asked once a reply is there.
TEST_F(DesktopChannelTest, AConditionalWaitEndsWhenItsConditionFails)
{
    std::atomic<bool> wanted{true};
    const auto stillWanted = [](const void* flag) {
        return static_cast<const std::atomic<bool>*>(flag)->load();
    };
    std::atomic<int> result{-1};
    std::thread waiter(
        [&] { result = channel.WaitForReplyWhile(ReplyClosingTag, stillWanted, &wanted); });
    Sleep(350);
    EXPECT_EQ(result.load(), -1);
    const ULONGLONG start = GetTickCount64();
    wanted = false;
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_LT(ElapsedMs(start), 1000u);
    EXPECT_FALSE(channel.IsWaitInProgress());

    peer.WriteReply(L"<LumoMessage/></LumoMessage>");
    EXPECT_EQ(channel.WaitForReplyWhile(ReplyClosingTag, stillWanted, &wanted), 0);
}

// A cancel whose wait found its reply first, with no wait coming after it,
// gives up at its deadline and takes its request back: it must not end the
// next wait, which it was never meant for.
TEST_F(DesktopChannelTest, ACancelNoWaitAnswersIsWithdrawnAtItsDeadline)
{
    std::atomic<int> found{-1};
    std::thread waiter([&] { found = channel.WaitForReply(ReplyClosingTag); });
    EXPECT_TRUE(WaitUntil([&] { return channel.IsWaitInProgress(); }, 10000, 1));
    Sleep(20); // well inside the waiter's 100 ms sleep
    // The reply is there before the waiter next looks, so it leaves with the
    // reply and does not see the request.
    peer.WriteReply(L"<LumoMessage/></LumoMessage>");
    const ULONGLONG start = GetTickCount64();
    channel.CancelWait(start + 300);
    EXPECT_LT(ElapsedMs(start), 2000u);
    waiter.join();
    EXPECT_EQ(found.load(), 0);
    EXPECT_FALSE(channel.IsCancelRequested()) << "the request was left for the next waiter";

    peer.ClearReceive();
    std::thread writer([this] {
        Sleep(250);
        peer.WriteReply(L"<LumoMessage/></LumoMessage>");
    });
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 3), 0);
    writer.join();
}

// Before a menu request: what stands in the receive section and what the send
// section holds decide whether the reply there is an earlier one.
TEST_F(DesktopChannelTest, EarlierRepliesAreClearedBeforeAMenuRequest)
{
    const std::wstring request = MenuRequest(L"C:\\files\\b.txt");
    const std::wstring longRequest = MenuRequest(std::wstring(1300, L'p').c_str());
    const std::wstring complete = L"<LumoMessage><Status>Busy</Status></LumoMessage>";
    struct Case
    {
        const char* what;
        std::wstring sendHolds;
        std::wstring receiveHolds;
        const std::wstring& next;
        bool cleared;
    } cases[] = {
        {"an answer to another file", MenuRequest(L"C:\\files\\a.txt"), complete, request, true},
        {"an update nobody took", L"ACK", complete, request, true},
        {"the late answer to this very request", request, complete, request, false},
        {"the late answer to this request, cut at the section's end", longRequest, complete,
         longRequest, false},
        {"a reply still being written", L"ACK", L"<LumoMessage><Status>Bu", request, false},
        {"an echoed acknowledgement", L"ACK", L"ACK", request, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        peer.ClearReceive();
        channel.Send(c.sendHolds.c_str());
        peer.WriteReply(c.receiveHolds);
        channel.DiscardEarlierReply(c.next.c_str());
        if (c.cleared)
        {
            const unsigned char* bytes =
                reinterpret_cast<const unsigned char*>(peer.ReceiveUnits());
            for (size_t i = 0; i < ReceiveSectionBytes; ++i)
                ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
        else
        {
            EXPECT_EQ(std::wstring(peer.ReceiveUnits()), c.receiveHolds);
        }
    }
}

TEST_F(DesktopChannelTest, ReplyWithoutZeroUnitIsRead4096Units)
{
    for (size_t i = 0; i < ReceiveUnits; ++i)
        peer.ReceiveUnits()[i] = L'x';
    UniqueBstr reply(channel.ReadReply());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.Length(), 4096u);
    EXPECT_EQ(channel.WaitForReply(L"y", 0), 1);
}

TEST_F(DesktopChannelTest, ReadReplyCopiesUpToTheFirstZero)
{
    peer.WriteReply(L"<LumoMessage>x</LumoMessage>");
    UniqueBstr reply(channel.ReadReply());
    EXPECT_STREQ(reply.Text(), L"<LumoMessage>x</LumoMessage>");
}

TEST(DesktopChannelClosed, OperationsAfterCloseTouchNoMemory)
{
    DesktopChannel channel;
    channel.Close();
    channel.Send(L"text");
    channel.Acknowledge();
    EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 3), 1);
    EXPECT_EQ(channel.ReadReply(), nullptr);
    channel.CancelWait();
    channel.DiscardEarlierReply(L"request");
}

// A command sent to stand holds every later text back for the grace period,
// and only that long: a held time far ahead (another copy's bad clock, a tick
// value from before the wrap) holds a writer no longer than the grace period,
// and a text that is no longer held, or that a later text replaced, holds
// nobody.
TEST(DesktopChannelGrace, ACommandStandsTheGracePeriodAndNoLonger)
{
    PeerSections peer;
    TurnSection turns = {};
    DesktopChannel channel(&turns);

    const ULONGLONG sent = GetTickCount64();
    ASSERT_TRUE(channel.SendToStand(CommandRequest(4).c_str(), 7));
    EXPECT_EQ(turns.heldFor, 7);
    EXPECT_EQ(turns.sendSequence, 2);
    channel.Acknowledge();
    const ULONGLONG stood = ElapsedMs(sent);
    EXPECT_GE(stood, CommandGraceMs - 2);
    EXPECT_LT(stood, CommandGraceMs + 60);
    EXPECT_EQ(peer.Request(), AcknowledgementText);
    EXPECT_EQ(turns.heldFor, 0) << "the acknowledgement replaced the command";

    const struct
    {
        const char* name;
        LONG heldFor;
        LONG fromNowMs;
        ULONGLONG atLeastMs;
        ULONGLONG belowMs;
    } cases[] = {
        {"held far ahead", 3, 10000000, CommandGraceMs - 2, CommandGraceMs + 60},
        {"held until a moment ago", 3, -5, 0, 30},
        {"replaced by a later text", 0, 80, 0, 30},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        turns.heldFor = c.heldFor;
        turns.sendHeldUntil = static_cast<LONG>(GetTickCount() + c.fromNowMs);
        const ULONGLONG start = GetTickCount64();
        ASSERT_TRUE(channel.Send(L"next"));
        EXPECT_GE(ElapsedMs(start), c.atLeastMs);
        EXPECT_LT(ElapsedMs(start), c.belowMs);
        EXPECT_EQ(peer.Request(), L"next");
    }
}

// The sequence word is odd only while a write is under way, and writers take
// turns, so a word found odd was left by a writer that died midway through
// its write. The next write ends with it even, one write further on; left
// odd, a reader that goes by the word would never take a text again.
TEST(DesktopChannelSequence, AWriteEndsWithTheWordEvenWhateverItFound)
{
    PeerSections peer;
    TurnSection turns = {};
    DesktopChannel channel(&turns);
    for (const LONG found : {0, 6, 7, 0x7FFFFFFB})
    {
        SCOPED_TRACE(found);
        turns.sendSequence = found;
        ASSERT_TRUE(channel.Send(L"after"));
        EXPECT_EQ(turns.sendSequence & 1, 0) << "left at " << turns.sendSequence;
        EXPECT_GT(static_cast<LONG>(turns.sendSequence - found), 0);
        EXPECT_EQ(peer.Request(), L"after");
    }
}

namespace
{
// This process's wake-up event of the kind prefix names, as the companion
// opens it to set it.
UniqueHandle OwnWakeup(const wchar_t* prefix)
{
    wchar_t name[WakeupNameUnits];
    WakeupEventName(prefix, GetCurrentProcessId(), name);
    return UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, name));
}
} // namespace

// Between two looks a wait waits on the companion's signal: a reply that the
// companion signals is found at once; one it does not signal, at the next
// look 100 ms on, as by the looks alone; and a signal with nothing written
// costs one look and changes nothing else.
TEST(DesktopChannelWakeups, ASignalledReplyIsFoundAtOnceAnyOtherAtTheNextLook)
{
    PeerSections peer;
    DesktopChannel channel;
    const UniqueHandle replyWritten = OwnWakeup(ReplyWrittenEventPrefix);
    ASSERT_TRUE(replyWritten);
    const struct
    {
        const char* name;
        bool signalBeforeWrite;
        bool signalWrite;
        ULONGLONG atLeastMs;
        ULONGLONG belowMs;
    } cases[] = {
        {"signalled", false, true, 0, 80},
        {"not signalled", false, false, ReplyLookMs - 5, ReplyLookMs + 80},
        {"a signal before the write", true, false, ReplyLookMs - 5, ReplyLookMs + 80},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        peer.ClearReceive();
        WaitForSingleObject(replyWritten.Get(), 0);
        std::thread companion([&] {
            Sleep(10);
            if (c.signalBeforeWrite)
                SetEvent(replyWritten.Get());
            Sleep(20);
            peer.WriteReply(L"<LumoMessage/></LumoMessage>");
            if (c.signalWrite)
                SetEvent(replyWritten.Get());
        });
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(channel.WaitForReply(ReplyClosingTag, 3), 0);
        const ULONGLONG took = ElapsedMs(start);
        companion.join();
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.belowMs);
    }
}

// The words a write leaves in the turn section beside the sequence word: a
// menu request's stamps (the sequence value its write ended with, when it
// was complete, which menu asked), the sequence value of the latest write of
// a copy that signals, and the signal itself after every write.
TEST(DesktopChannelSequence, AMenuRequestIsStampedAndEveryWriteSignalled)
{
    PeerSections peer;
    TurnSection turns = {};
    DesktopChannel channel(&turns);
    const UniqueHandle sendWritten(CreateEventW(nullptr, FALSE, FALSE, SendWrittenEventName));
    ASSERT_TRUE(sendWritten);
    WaitForSingleObject(sendWritten.Get(), 0);

    const DWORD before = GetTickCount();
    LONG sequence = 0;
    ASSERT_TRUE(channel.SendMenuRequest(MenuRequest(L"C:\\a.txt").c_str(),
                                        RequestOriginExplorerCommand, sequence));
    EXPECT_EQ(sequence, turns.sendSequence);
    EXPECT_EQ(sequence & 1, 0);
    EXPECT_EQ(turns.requestSequence, sequence);
    EXPECT_EQ(turns.requestOrigin, RequestOriginExplorerCommand);
    EXPECT_LE(static_cast<DWORD>(turns.requestTick) - before, GetTickCount() - before);
    EXPECT_EQ(turns.signalledSequence, sequence);
    EXPECT_EQ(WaitForSingleObject(sendWritten.Get(), 0), WAIT_OBJECT_0);

    // Any other text: signalled, and the request's stamps no longer belong
    // to what the send section holds.
    ASSERT_TRUE(channel.Send(AcknowledgementText));
    EXPECT_EQ(turns.requestSequence, sequence);
    EXPECT_NE(turns.sendSequence, sequence);
    EXPECT_EQ(turns.signalledSequence, turns.sendSequence);
    EXPECT_EQ(WaitForSingleObject(sendWritten.Get(), 0), WAIT_OBJECT_0);
}

// A command's grace period ends early once a trusted companion that signals
// says it has read the command (seenSequence at the command's sequence
// value, then SendSeen); one that does not signal, or a state section that
// names another process, leaves the whole grace period. This process stands
// in for the companion's.
TEST(DesktopChannelGrace, ACompanionThatSignalsEndsTheGracePeriodOnceItHasSeenTheCommand)
{
    PeerSections peer;
    TurnSection turns = {};
    DesktopChannel channel(&turns);
    channel.SetCompanion(CompanionProcess::Of(UniqueHandle(OpenProcess(
        SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId()))));
    SharedSection stateSection(CompanionStateSectionName, CompanionStateBytes);
    auto* state = stateSection.As<CompanionState>();
    ASSERT_NE(state, nullptr);
    const UniqueHandle sendSeen = OwnWakeup(SendSeenEventPrefix);
    ASSERT_TRUE(sendSeen);
    const struct
    {
        const char* name;
        LONG features;
        LONG processId;
        ULONGLONG atLeastMs;
        ULONGLONG belowMs;
    } cases[] = {
        {"signals", CompanionFeatureSignals, static_cast<LONG>(GetCurrentProcessId()), 0, 60},
        {"does not signal", 0, static_cast<LONG>(GetCurrentProcessId()), CommandGraceMs - 2,
         CommandGraceMs + 60},
        {"another process's words", CompanionFeatureSignals, 4, CommandGraceMs - 2,
         CommandGraceMs + 60},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        state->layout = CompanionStateLayout;
        state->features = c.features;
        state->processId = c.processId;
        ASSERT_TRUE(channel.SendToStand(CommandRequest(2).c_str(), 9));
        const LONG command = turns.sendSequence;
        const ULONGLONG start = GetTickCount64();
        std::thread companion([&] {
            Sleep(15);
            InterlockedExchange(&state->seenSequence, command);
            SetEvent(sendSeen.Get());
        });
        ASSERT_TRUE(channel.Send(L"next"));
        const ULONGLONG took = ElapsedMs(start);
        companion.join();
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.belowMs);
        EXPECT_EQ(peer.Request(), L"next");
    }
    state->processId = 0;
}

// A companion may get its wake-up event wrong: made manual-reset and left
// set, it signals without end. A signal only brings a look forward, so a
// wait still ends at its limit, a cancel still ends an unlimited one, and
// the wait between an exchange's two looks ends at the later look's time.
// Should a wait not end, the event is reset so that the test can finish.
TEST(DesktopChannelWakeups, AWakeupThatStaysSetChangesNoBound)
{
    PeerSections peer;
    wchar_t name[WakeupNameUnits];
    WakeupEventName(ReplyWrittenEventPrefix, GetCurrentProcessId(), name);
    const UniqueHandle stuck(CreateEventW(nullptr, TRUE, TRUE, name));
    ASSERT_TRUE(stuck);
    DesktopChannel channel;
    EXPECT_TRUE(channel.WaitForReplySignal(DeadlineAfter(50), nullptr));
    EXPECT_FALSE(channel.WaitForReplySignal(GetTickCount64(), nullptr));
    const struct
    {
        const char* name;
        double limitSeconds;
        bool cancel;
    } cases[] = {
        {"a wait with a limit", 0.3, false},
        {"an unlimited wait that is cancelled", DesktopChannel::NoLimit, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        peer.ClearReceive();
        ASSERT_TRUE(SetEvent(stuck.Get()));
        std::atomic<bool> ended{false};
        int result = -1;
        std::thread waiter([&] {
            result = channel.WaitForReply(ReplyClosingTag, c.limitSeconds);
            ended.store(true);
        });
        Sleep(50);
        if (c.cancel)
        {
            EXPECT_TRUE(channel.CancelWait(DeadlineAfter(1000)));
        }
        EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 2000));
        ResetEvent(stuck.Get());
        if (!ended.load() && c.cancel)
            channel.CancelWait(DeadlineAfter(1000));
        waiter.join();
        EXPECT_EQ(result, 1);
    }
}
