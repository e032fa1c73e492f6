#include "link/DesktopChannel.h"
#include "link/Messages.h"
#include "support/PeerSections.h"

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
        for (size_t i = first; i < DesktopChannel::SendUnits; ++i)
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
    while (!channel.IsWaitInProgress())
        Sleep(1);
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
    std::atomic<bool> cancelReturned{false};
    std::thread waiter([&] { first = channel.WaitForReply(ReplyClosingTag); });
    while (!channel.IsWaitInProgress())
        Sleep(1);
    // The reply is there before the wait next looks at its cancel flag, so the
    // wait reports the reply and leaves the request standing.
    peer.WriteReply(L"<LumoMessage/></LumoMessage>");
    std::thread canceller([&] {
        channel.CancelWait();
        cancelReturned = true;
    });
    waiter.join();
    EXPECT_EQ(first.load(), 0);
    if (channel.IsCancelRequested())
    {
        Sleep(150);
        EXPECT_FALSE(cancelReturned.load());
        peer.ClearReceive();
        // The next wait searches once, finds nothing, and gives up on the request.
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(channel.WaitForReply(ReplyClosingTag), 1);
        EXPECT_LT(ElapsedMs(start), 90u);
    }
    canceller.join();
    EXPECT_TRUE(cancelReturned.load());
    EXPECT_FALSE(channel.IsCancelRequested());
}

TEST_F(DesktopChannelTest, AcknowledgeClearsTheReceiveSectionAndSendsAck)
{
    channel.Send(std::wstring(100, L'q').c_str());
    for (size_t i = 0; i < DesktopChannel::ReceiveUnits; ++i)
        peer.ReceiveUnits()[i] = L'r';
    channel.Acknowledge();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(peer.ReceiveUnits());
    for (size_t i = 0; i < DesktopChannel::ReceiveSectionBytes; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(SendText(), L"ACK");
    EXPECT_TRUE(SendSectionZeroFrom(3));
}

TEST_F(DesktopChannelTest, AckInAnyCaseWaitsForTheEchoToClear)
{
    peer.WriteReply(L"aCk");
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        channel.Send(L"ack");
        sent = true;
    });
    Sleep(300);
    EXPECT_FALSE(sent.load());
    EXPECT_TRUE(channel.IsSendInProgress());
    peer.WriteReply(L"something else");
    sender.join();
    EXPECT_TRUE(sent.load());
    EXPECT_FALSE(channel.IsSendInProgress());
}

TEST_F(DesktopChannelTest, ReplyWithoutZeroUnitIsRead4096Units)
{
    for (size_t i = 0; i < DesktopChannel::ReceiveUnits; ++i)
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
}
