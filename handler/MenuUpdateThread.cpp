#include "handler/MenuUpdateThread.h"

#include "handler/MenuUpdate.h"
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
} // namespace

DWORD WINAPI MenuUpdateThread(void* parameter) noexcept
{
    const auto* session = static_cast<const MenuUpdateSession*>(parameter);
    if (session == nullptr || session->channel == nullptr)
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
        if (channel.WaitForReply(ReplyClosingTag) != 0)
            break;
        ApplyReply(*session);
        channel.Acknowledge();
    }
    return 0;
}
