#include "handler/MenuUpdateThread.h"

#include "handler/MenuUpdate.h"
#include "link/LogonTurn.h"
#include "link/MenuUpdateSession.h"
#include "link/Messages.h"
#include "platform/Raii.h"

namespace
{
// A reply that cannot be applied (malformed, a failing DOM call, no memory)
// is dropped; it is acknowledged all the same, and the thread waits for the
// next one. The error, with any COM object it holds, is gone before the
// apartment closes.
void ApplyReply(const MenuUpdateSession& session) noexcept
{
    const ComApartment apartment;
    try
    {
        const UniqueBstr reply(session.channel->ReadReply());
        ApplyUpdateReply(reply.Text(), UpdateTarget{*session.hostMenu, *session.firstCommandId});
    }
    catch (...)
    {
    }
}
bool ServesItsConversation(const MenuUpdateSession& session)
{
    return session.logonTurns->Conversation() == session.conversation;
}

bool ServesItsConversation(const void* session)
{
    return ServesItsConversation(*static_cast<const MenuUpdateSession*>(session));
}
} // namespace

DWORD WINAPI MenuUpdateThread(void* parameter) noexcept
{
    const auto* session = static_cast<const MenuUpdateSession*>(parameter);
    if (session == nullptr || session->channel == nullptr || session->logonTurns == nullptr)
        return 0;
    DesktopChannel& channel = *session->channel;
    for (;;)
    {
        if (session->stopRequested->load())
        {
            // A cancel meant for this thread may be pending; drop it, or the
            // canceller would wait for a wait that never comes.
            channel.AbandonWait();
            break;
        }
        // The wait ends when it is cancelled, and when another process has
        // asked for a menu since: whatever the companion writes from then on
        // is for that menu, and this one has had its last update.
        if (channel.WaitForReplyWhile(ReplyClosingTag, &ServesItsConversation, session) != 0)
            break;
        // The reply is read, applied and acknowledged under the turn across
        // processes, so that nobody's request is overwritten by the
        // acknowledgement, and only while the conversation is still this
        // menu's. Waiting for the turn ends with a stop request.
        const LogonTurn turn(*session->logonTurns, ~0ull, session->stopRequested);
        if (!turn)
            continue;
        if (!ServesItsConversation(*session))
            break;
        // Another process's exchange may have set the reply aside meanwhile.
        if (channel.WaitForReply(ReplyClosingTag, 0.0) != 0)
            continue;
        ApplyReply(*session);
        channel.Acknowledge();
    }
    return 0;
}
