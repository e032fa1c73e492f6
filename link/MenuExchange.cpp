#include "link/MenuExchange.h"

#include "link/CompanionLink.h"
#include "link/LinkLimits.h"
#include "link/Messages.h"
#include "platform/Raii.h"

#include <string>
#include <utility>

namespace
{
// The reply wait looks in slices this long, so that the holder renews its
// turn across processes between looks.
constexpr DWORD ReplySliceMs = 200;

ExchangeOutcome OutcomeOf(const LinkTurn& turn)
{
    return turn.Outcome() == LinkTurn::State::Reentered ? ExchangeOutcome::Reentered
                                                        : ExchangeOutcome::TurnTimedOut;
}

// Waits for the closing tag until deadline, renewing the turn at each slice.
// The wait's own count of sleeps decides within a slice, as it does for a
// single wait.
ExchangeOutcome WaitForReplyUntil(DesktopChannel& channel, LogonTurn& logonTurn, ULONGLONG deadline)
{
    for (;;)
    {
        const ULONGLONG now = GetTickCount64();
        const ULONGLONG left = deadline > now ? deadline - now : 0;
        const DWORD slice = static_cast<DWORD>(left < ReplySliceMs ? left : ReplySliceMs);
        // Whole tenths: the wait counts 0.1 s per sleep.
        const double sliceSeconds = static_cast<double>(slice / 100) / 10.0;
        const int found = channel.WaitForReply(ReplyClosingTag, sliceSeconds);
        if (!logonTurn.Renew())
            return ExchangeOutcome::TurnTimedOut;
        if (found == 0)
            return ExchangeOutcome::Replied;
        if (slice < 100)
            return ExchangeOutcome::NoReply;
    }
}

ExchangeOutcome Exchange(const std::wstring& request, ULONGLONG deadline,
                         const MenuReplyReader& reader)
{
    const LinkTurn linkTurn(deadline);
    if (!linkTurn)
        return OutcomeOf(linkTurn);
    const HeldLinkTurn& turn = *linkTurn.Held();
    OpenCompanionLink(turn);
    DesktopChannel* channel = CompanionChannel(turn);
    const LogonTurnSection* turns = LogonTurns(turn);
    // An earlier update thread that could not be stopped still owns the
    // channel's one wait; asking now would let both take the same reply.
    if (channel == nullptr || turns == nullptr || AreMenuUpdatesRunning())
        return ExchangeOutcome::NoLink;

    LogonTurn logonTurn(*turns, deadline);
    if (!logonTurn)
        return ExchangeOutcome::TurnTimedOut;
    EnsureCompanionRuns(turn, logonTurn);
    if (!logonTurn.Renew())
        return ExchangeOutcome::TurnTimedOut;

    StartConversation(turn, logonTurn);
    channel->DiscardEarlierReply(request.c_str());
    channel->Send(request.c_str());
    for (;;)
    {
        const ExchangeOutcome waited = WaitForReplyUntil(*channel, logonTurn, deadline);
        if (waited != ExchangeOutcome::Replied)
            return waited;
        const UniqueBstr reply(channel->ReadReply());
        ReplyUse use = reader(reply.Text());
        if (!use.answersRequest)
        {
            channel->DiscardReply();
            continue;
        }
        channel->Acknowledge();
        if (use.updates)
            StartMenuUpdates(turn, logonTurn, std::move(use.updates));
        return ExchangeOutcome::Replied;
    }
}
} // namespace

ExchangeOutcome ExchangeMenuRequest(const wchar_t* path, ULONGLONG deadline,
                                    const MenuReplyReader& reader) noexcept
{
    try
    {
        return Exchange(MenuRequest(path), deadline, reader);
    }
    catch (...)
    {
        // Only the request text is allocated here; without memory for it
        // nothing has been sent.
        return ExchangeOutcome::NoLink;
    }
}

HRESULT SendCommandRequest(unsigned offset, ULONGLONG deadline) noexcept
{
    try
    {
        const std::wstring request = CommandRequest(offset);
        // Sent between exchanges, never over another window's or another
        // process's menu request, which the companion would then miss.
        const LinkTurn linkTurn(deadline);
        if (!linkTurn)
            return linkTurn.Outcome() == LinkTurn::State::Reentered
                       ? HRESULT_FROM_WIN32(ERROR_BUSY)
                       : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        const HeldLinkTurn& turn = *linkTurn.Held();
        // The module's unload query may have closed the link while the menu
        // was open; the user's choice still reaches the companion.
        if (!IsLinkOpen())
            OpenCompanionLink(turn);
        DesktopChannel* channel = CompanionChannel(turn);
        const LogonTurnSection* turns = LogonTurns(turn);
        if (channel == nullptr || turns == nullptr)
            return E_OUTOFMEMORY;
        const LogonTurn logonTurn(*turns, deadline);
        if (!logonTurn)
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        if (!channel->Send(request.c_str()))
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        return S_OK;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}
