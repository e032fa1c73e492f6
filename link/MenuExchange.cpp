#include "link/MenuExchange.h"

#include "link/CompanionLink.h"
#include "link/LinkLimits.h"
#include "link/Messages.h"
#include "platform/Raii.h"

#include <string>
#include <utility>

namespace
{
// Whether a command of the conversation's menu may still go out, as far as
// can be told without the link: while the companion serves that menu, or,
// for an earlier menu, while the process that answered it runs (it may take
// commands of earlier menus, which only its state section says).
bool MayBeDelivered(const MenuConversation& conversation)
{
    if (conversation.IsServed())
        return true;
    const std::shared_ptr<const CompanionProcess>& companion = conversation.Companion();
    return companion && !companion->HasEnded();
}

bool MayBeDelivered(const void* conversation)
{
    return MayBeDelivered(*static_cast<const MenuConversation*>(conversation));
}

// What a command gets when a turn did not come: a menu whose command can no
// longer go out is why, or else the time ran out.
HRESULT NoTurnResult(const MenuConversation& conversation)
{
    if (conversation.HasCompanionEnded())
        return CompanionGoneError;
    return MayBeDelivered(conversation) ? HRESULT_FROM_WIN32(ERROR_TIMEOUT) : MenuNotServedError;
}

// Whether the companion's process that answered the menu of conversation,
// which the companion no longer serves, says that it takes commands of
// earlier menus (protocol/CompanionState.h): it knows that menu by its
// conversation, which the command names.
bool TakesCommandsOfEarlierMenus(const DesktopChannel& channel,
                                 const MenuConversation& conversation)
{
    const std::optional<CompanionWords> words = channel.WordsOf(conversation.Companion().get());
    return words && words->Has(CompanionFeatureCommandsOfEarlierMenus);
}

ExchangeOutcome OutcomeOf(const LinkTurn& turn)
{
    return turn.Outcome() == LinkTurn::State::Reentered ? ExchangeOutcome::Reentered
                                                        : ExchangeOutcome::TurnTimedOut;
}

// The companion's looks at the receive section, counted from the request:
// one as the request goes out (a late answer to the same request may be
// there already), then one every ReplyLookMs by the clock, the last
// replyLimitMs after the request. Between two looks it waits for the
// companion's signal that it has written (protocol/Wakeups.h), which brings
// one more look forward, and for the companion's process to end. The holder
// renews its turn across processes at every look, and stops looking once the
// companion's process has ended and no other companion runs: nobody is left
// to answer, and the turn goes back to whoever waits for it.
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
            // A look that a signal brought forward is one more, not one of
            // the counted ones.
            if (!channel.WaitForReplySignal(due, companion ? companion->Handle() : nullptr))
                ++look;
            const bool found = channel.WaitForReply(ReplyClosingTag, 0.0) == 0;
            if (!logonTurn.Renew())
                return ExchangeOutcome::TurnTimedOut;
            if (found)
                return ExchangeOutcome::Replied;
            if (companion && companion->HasEnded())
            {
                companion = RunningCompanionProcess(turn);
                channel.SetCompanion(companion);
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

// Whether the reply in the receive section answers another request than the
// one whose write ended with requestSequence (a late answer to an earlier
// request): only a companion that names the request it answers can tell. A
// reply that names none (0: an update, a status that answers nothing, or
// the answer to a request the companion could not read by the sequence
// word) is taken or set aside by what it says, as any companion's is.
bool AnswersAnotherRequest(const DesktopChannel& channel, LONG requestSequence)
{
    if (requestSequence == 0)
        return false;
    const std::optional<CompanionWords> words = channel.TrustedCompanion();
    return words && words->Has(CompanionFeatureNamesAnsweredRequest) &&
           words->answeredSequence != 0 && words->answeredSequence != requestSequence;
}

ExchangeOutcome Exchange(const std::wstring& request, const MenuRequestDetails& details,
                         const ExchangeLimits& limits, const MenuReplyReader& reader,
                         MenuConversation* conversation)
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
    // A command that stands is for the conversation the companion serves
    // until this request replaces it. What stands may be the unload request,
    // on which a companion may leave: it is looked for (and started) only
    // once the send section is free for the request. A companion that signals
    // ends the wait once it has seen the text; after the unload query closed
    // the link, the channel knows no companion yet, so the one that runs
    // already is asked (none is started here).
    if (channel->IsSendHeld() && !channel->TrustedCompanion())
        channel->SetCompanion(RunningCompanionProcess(turn));
    channel->WaitWhileSendIsHeld();
    bool startedNow = false;
    std::shared_ptr<const CompanionProcess> companion =
        EnsureCompanionRuns(turn, logonTurn, &startedNow);
    channel->SetCompanion(companion);
    if (!logonTurn.Renew())
        return ExchangeOutcome::TurnTimedOut;

    MenuConversation started = StartConversation(turn, logonTurn);
    // A companion that reads the whole selection finds it beside the
    // request, tied to it by the conversation. One started for this very
    // request has had no chance to say what it reads, so it finds the
    // selection too; a companion that does not read it never opens the
    // section, and one that runs and has not said so is never given it.
    const std::optional<CompanionWords> words = channel->TrustedCompanion();
    if (startedNow || (words && words->Has(CompanionFeatureTakesSelection)))
        channel->WriteSelection(details.selection, started.Token(), details.omitted);
    channel->DiscardEarlierReply(request.c_str());
    LONG requestSequence = 0;
    channel->SendMenuRequest(request.c_str(), details.origin, requestSequence);
    ReplyLooks looks(turn, *channel, logonTurn, std::move(companion), limits.replyLimitMs);
    for (;;)
    {
        const ExchangeOutcome waited = looks.Next();
        if (waited != ExchangeOutcome::Replied)
            return waited;
        // Set aside, unacknowledged, as an update is below: the wait for
        // this request's own answer goes on.
        if (AnswersAnotherRequest(*channel, requestSequence))
        {
            channel->DiscardReply();
            continue;
        }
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

ExchangeOutcome ExchangeMenuRequest(const wchar_t* path, const MenuRequestDetails& details,
                                    const ExchangeLimits& limits, const MenuReplyReader& reader,
                                    MenuConversation* conversation) noexcept
{
    try
    {
        return Exchange(MenuRequest(path), details, limits, reader, conversation);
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
    // A conversation that has been replaced never comes back (tokens are
    // never drawn twice while any menu holds the section), and only the
    // process that answered it may still know its menu.
    if (!conversation || !MayBeDelivered(conversation))
        return MenuNotServedError;
    try
    {
        const std::wstring request = CommandRequest(offset);
        // Sent between exchanges, never over another window's or another
        // process's menu request, which the companion would then miss. Once
        // the command can no longer go out, waiting on is pointless.
        const LinkTurn linkTurn(deadline, &MayBeDelivered, &conversation);
        if (!linkTurn)
            return linkTurn.Outcome() == LinkTurn::State::Reentered ? HRESULT_FROM_WIN32(ERROR_BUSY)
                                                                    : NoTurnResult(conversation);
        const HeldLinkTurn& turn = *linkTurn.Held();
        // The module's unload query may have closed the link while the menu
        // was open; the user's choice still reaches the companion, which the
        // new link knows as the menu's (no update thread runs on it).
        if (!IsLinkOpen())
        {
            OpenCompanionLink(turn);
            if (DesktopChannel* opened = CompanionChannel(turn))
                opened->SetCompanion(conversation.Companion());
        }
        DesktopChannel* channel = CompanionChannel(turn);
        const LogonTurnSection* turns = LogonTurns(turn);
        if (channel == nullptr || turns == nullptr)
            return E_OUTOFMEMORY;
        const LogonTurn logonTurn(*turns, deadline, &MayBeDelivered, &conversation);
        if (!logonTurn)
            return NoTurnResult(conversation);
        // An earlier command stands first; then, under both turns and right
        // before the write, the companion that answered must still run, and
        // still serve this menu or take commands of earlier menus. Either
        // way the command names its conversation.
        channel->WaitWhileSendIsHeld();
        if (conversation.HasCompanionEnded())
            return CompanionGoneError;
        if (!conversation.IsServed() && !TakesCommandsOfEarlierMenus(*channel, conversation))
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
