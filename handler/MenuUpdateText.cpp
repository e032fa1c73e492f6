// An update on a menu that stays where it is, for the tools, tests and
// benchmarks; the update thread follows the latest menu instead, so the
// DLL does not link this.

#include "handler/MenuUpdate.h"

void ApplyUpdateReplyText(const wchar_t* replyText, HMENU hostMenu, UINT firstCommandId)
{
    const std::atomic<HMENU> menu{hostMenu};
    const std::atomic<UINT> first{firstCommandId};
    ApplyUpdateReply(replyText, UpdateTarget{menu, first});
}
