#pragma once

// What the link's update thread keeps current: the menu one exchange showed.
// The exchange's caller makes one for each menu it wants kept current
// (link/MenuExchange.h, ReplyUse); the link holds it, shared with the
// caller, for as long as the thread serves it, and identifies the thread's
// menu by it (StopMenuUpdates, AreMenuUpdatesServing in link/CompanionLink.h).

#include "platform/XmlDocument.h"

class MenuUpdateTarget
{
  public:
    MenuUpdateTarget() = default;
    MenuUpdateTarget(const MenuUpdateTarget&) = delete;
    MenuUpdateTarget& operator=(const MenuUpdateTarget&) = delete;
    virtual ~MenuUpdateTarget() = default;

    // Applies one of the companion's further replies (complete, never null)
    // to the menu, reading it with document, the update thread's one DOM
    // document, which each reply is loaded into again. Called on the update
    // thread, inside the COM apartment the thread holds while it runs,
    // under the turn across processes, while the conversation is still the
    // menu's; the reply is acknowledged afterwards, whatever became of it.
    // It must not throw, and nothing it took from the document or made in
    // the apartment may outlive the call.
    virtual void ApplyUpdate(const wchar_t* replyText, Xml::ReusedDocument& document) noexcept = 0;
};
