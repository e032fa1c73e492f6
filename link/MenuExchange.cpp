#include "link/MenuExchange.h"

#include "link/CompanionLink.h"
#include "link/LinkLimits.h"
#include "link/Messages.h"
#include "platform/Raii.h"

#include <string>
#include <utility>

namespace
{
bool IsServed(const void* conversation)
{
    return static_cast<const MenuConversation*>(conversation)->IsServed();
}

// What a command gets when a turn did not come: a conversation that another
// menu replaced meanwhile is why, or else the time ran out.
HRESULT NoTurnResult(const MenuConversation& conversation)
{
    return conversation.IsServed() ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : MenuNotServedError;
}

ExchangeOutcome OutcomeOf(const LinkTurn& turn)
{
    return turn.Outcome() == LinkTurn::State::Reentered ? ExchangeOutcome::Reentered
                                                        : ExchangeOutcome::TurnTimedOut;
}

// The companion's looks at the receive section, counted from the request:
// one as the request goes out (a late answer to the same request may be
// there already), then one every ReplyLookMs by the clock, the last
// replyLimitMs after the request. The holder renews its turn across
// processes at every look, and stops looking once the companion's process
// has ended and no other companion runs: nobody is left to answer, and the
// turn goes back to whoever waits for it.
class ReplyLooks
{
  public:
    ReplyLooks(const HeldLinkTurn& linkTurn, DesktopChannel& replyChannel, LogonTurn& heldTurn,
               std::shared_ptr<const CompanionProcess> companionProcess, DWORD replyLimitMs)
        : turn(linkTurn), channel(replyChannel), logonTurn(heldTurn),
          companion(std::move(companionProcess)), requestTick(GetTickCount64()),
          looks(replyLimitMs / ReplyLookMs)
    {
    }

    // The companion's process watched at the latest look: the one that
    // answered, when a reply was found; null when none could be watched.
    const std::shared_ptr<const CompanionProcess>& Companion() const { return companion; }

    // Looks until a complete reply is there, within the looks left.
    ExchangeOutcome Next()
    {
        for (;;)
        {
            if (look > looks)
                return ExchangeOutcome::NoReply;
            const ULONGLONG due = requestTick + static_cast<ULONGLONG>(look) * ReplyLookMs;
            const ULONGLONG now = GetTickCount64();
            if (due > now)
                Sleep(static_cast<DWORD>(due - now));
            ++look;
            const bool found = channel.WaitForReply(ReplyClosingTag, 0.0) == 0;
            if (!logonTurn.Renew())
                return ExchangeOutcome::TurnTimedOut;
            if (found)
                return ExchangeOutcome::Replied;
            if (companion && companion->HasEnded())
            {
                companion = RunningCompanionProcess(turn);
                if (!companion)
                    return ExchangeOutcome::NoReply;
            }
        }
    }

  private:
    const HeldLinkTurn& turn;
    DesktopChannel& channel;
    LogonTurn& logonTurn;
    std::shared_ptr<const CompanionProcess> companion;
    const ULONGLONG requestTick;
    const DWORD looks;
    DWORD look = 0;
};

ExchangeOutcome Exchange(const std::wstring& request, const ExchangeLimits& limits,
                         const MenuReplyReader& reader, MenuConversation* conversation)
{
    const ULONGLONG requestDeadline = DeadlineAfter(limits.requestLimitMs);
    const LinkTurn linkTurn(requestDeadline);
    if (!linkTurn)
        return OutcomeOf(linkTurn);
    const HeldLinkTurn& turn = *linkTurn.Held();
    OpenCompanionLink(turn, requestDeadline);
    DesktopChannel* channel = CompanionChannel(turn);
    const LogonTurnSection* turns = LogonTurns(turn);
    // An earlier update thread that could not be stopped still owns the
    // channel's one wait; asking now would let both take the same reply.
    if (channel == nullptr || turns == nullptr || AreMenuUpdatesRunning())
        return ExchangeOutcome::NoLink;

    LogonTurn logonTurn(*turns, requestDeadline);
    if (!logonTurn)
        return ExchangeOutcome::TurnTimedOut;
    std::shared_ptr<const CompanionProcess> companion = EnsureCompanionRuns(turn, logonTurn);
    // A command that stands is for the conversation the companion serves
    // until this request replaces it.
    channel->WaitWhileSendIsHeld();
    if (!logonTurn.Renew())
        return ExchangeOutcome::TurnTimedOut;

    MenuConversation started = StartConversation(turn, logonTurn);
    channel->DiscardEarlierReply(request.c_str());
    channel->Send(request.c_str());
    ReplyLooks looks(turn, *channel, logonTurn, std::move(companion), limits.replyLimitMs);
    for (;;)
    {
        const ExchangeOutcome waited = looks.Next();
        if (waited != ExchangeOutcome::Replied)
            return waited;
        const UniqueBstr reply(channel->ReadReply());
        // The copy is this request's answer only when the turn was held all
        // along: a holder that hung after its look may have been overtaken,
        // and the section may hold another process's answer by now.
        if (!logonTurn.Renew())
            return ExchangeOutcome::TurnTimedOut;
        ReplyUse use = reader(reply.Text());
        if (!use.answersRequest)
        {
            channel->DiscardReply();
            continue;
        }
        if (conversation != nullptr)
            *conversation = started.AnsweredBy(looks.Companion());
        // Overtaken while the menu was built (the host's thread hung for
        // longer than the lease): the menu stands, but the acknowledgement
        // would overwrite the request of whoever holds the turn now, and
        // the companion serves that request from here on.
        if (!logonTurn.Renew())
            return ExchangeOutcome::Replied;
        channel->Acknowledge();
        if (use.updates)
            StartMenuUpdates(turn, logonTurn, std::move(use.updates));
        return ExchangeOutcome::Replied;
    }
}
} // namespace

ExchangeOutcome ExchangeMenuRequest(const wchar_t* path, const MenuRequestDetails&,
                                    const ExchangeLimits& limits, const MenuReplyReader& reader,
                                    MenuConversation* conversation) noexcept
{
    try
    {
        return Exchange(MenuRequest(path), limits, reader, conversation);
    }
    catch (...)
    {
        // Only the request text is allocated here; without memory for it
        // nothing has been sent.
        return ExchangeOutcome::NoLink;
    }
}

HRESULT SendCommandRequest(unsigned offset, const MenuConversation& conversation,
                           ULONGLONG deadline) noexcept
{
    // Only the process that answered knows the menu: a new instance would
    // take the offset for an entry of whatever it serves, or of nothing.
    if (conversation.HasCompanionEnded())
        return CompanionGoneError;
    // A conversation that has been replaced never comes back: tokens are
    // never drawn twice while any menu holds the section.
    if (!conversation.IsServed())
        return MenuNotServedError;
    try
    {
        const std::wstring request = CommandRequest(offset);
        // Sent between exchanges, never over another window's or another
        // process's menu request, which the companion would then miss. Once
        // another menu's request has gone out, waiting on is pointless.
        const LinkTurn linkTurn(deadline, &IsServed, &conversation);
        if (!linkTurn)
            return linkTurn.Outcome() == LinkTurn::State::Reentered ? HRESULT_FROM_WIN32(ERROR_BUSY)
                                                                    : NoTurnResult(conversation);
        const HeldLinkTurn& turn = *linkTurn.Held();
        // The module's unload query may have closed the link while the menu
        // was open; the user's choice still reaches the companion.
        if (!IsLinkOpen())
            OpenCompanionLink(turn);
        DesktopChannel* channel = CompanionChannel(turn);
        const LogonTurnSection* turns = LogonTurns(turn);
        if (channel == nullptr || turns == nullptr)
            return E_OUTOFMEMORY;
        const LogonTurn logonTurn(*turns, deadline, &IsServed, &conversation);
        if (!logonTurn)
            return NoTurnResult(conversation);
        // An earlier command stands first; then, under both turns and right
        // before the write, the companion that answered must still run and
        // still serve this menu.
        channel->WaitWhileSendIsHeld();
        if (conversation.HasCompanionEnded())
            return CompanionGoneError;
        if (!conversation.IsServed())
            return MenuNotServedError;
        if (!channel->SendToStand(request.c_str(), conversation.Token()))
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        return S_OK;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}
