// The exchange over the process's own link, as the classic handler runs it.

#include "handler/MenuExchange.h"

#include "link/CompanionLink.h"
#include "link/Messages.h"
#include "platform/Raii.h"

#include <string>

ExchangeOutcome ExchangeMenuRequest(
    const wchar_t* path, ULONGLONG deadline,
    const std::function<ReplyUse(const wchar_t* replyText)>& reader) noexcept
{
    try
    {
        // The request text is built before the turn is taken, so a failure here is reported as
        // NoLink without the link having been touched.
        const std::wstring request = MenuRequest(path);
        const LinkTurn turn(deadline);
        if (!turn)
            return ExchangeOutcome::TurnTimedOut;
        OpenCompanionLink(turn);
        DesktopChannel* channel = CompanionChannel(turn);
        // Running updates count as no link: nothing is sent and the reader is never called.
        if (channel == nullptr || AreMenuUpdatesRunning())
            return ExchangeOutcome::NoLink;

        channel->DiscardEarlierReply(request.c_str());
        channel->Send(request.c_str());
        for (;;)
        {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return ExchangeOutcome::NoReply;
            // The limit is worked out again on each pass, so a reply the reader turns down never
            // extends the deadline: with 1500 ms left, the wait gets 1.5 seconds. The check above
            // keeps the unsigned subtraction from wrapping.
            const double limitSeconds = static_cast<double>(deadline - now) / 1000.0;
            if (channel->WaitForReply(ReplyClosingTag, limitSeconds) != 0)
                return ExchangeOutcome::NoReply;
            UniqueBstr reply(channel->ReadReply());
            const ReplyUse use = reader(reply.Text());
            // Acknowledged before the reader's verdict is looked at, so that a reply it turned
            // down is cleared too before the next wait.
            channel->Acknowledge();
            // Only the classic menu asks for updates, and it runs its own
            // exchange until the link's rework lands.
            if (use.firstReply)
                return ExchangeOutcome::Replied;
        }
    }
    catch (...)
    {
        return ExchangeOutcome::NoLink;
    }
}

HRESULT SendCommandRequest(unsigned offset, ULONGLONG deadline) noexcept
{
    try
    {
        const std::wstring request = CommandRequest(offset);
        const LinkTurn turn(deadline);
        if (!turn)
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        if (!IsLinkOpen())
            OpenCompanionLink(turn);
        DesktopChannel* channel = CompanionChannel(turn);
        if (channel == nullptr)
            return E_OUTOFMEMORY;
        // Success means only that the request was sent; no reply is awaited here.
        return channel->Send(request.c_str()) ? S_OK : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}
