#pragma once

// Applies a companion update reply to a menu built by BuildMenuFromReplyText:
// for a status of "Success" (any letter case) every "item" that carries an
// "enabled" attribute names an entry by its hexadecimal offset ("menuID") and
// the submenu that holds it by its parent element's "menuID". The entry takes
// the item's state and caption and keeps its position, identifier and type.
// Entries that own a submenu, and items that name no entry of the companion's
// menu, change nothing. Any other status changes nothing.
//
// An entry keeps the bitmap it shows beside its caption.
//
// The reply is read once by reply/ReplyReader.h. A malformed one raises
// XmlError (platform/XmlError.h) with the reading's result, once the items
// read before the one where reading stopped are applied. COM must be
// initialised on the calling thread.

#include "handler/MenuIcons.h"
#include "link/MenuUpdateTarget.h"
#include "reply/ReplyReader.h"

#include <windows.h>

#include <memory>
#include <utility>

// The menu an update goes to: the host's menu the companion's entry was
// built into, and the first command identifier it was numbered from.
struct UpdateTarget
{
    HMENU hostMenu = nullptr;
    UINT firstCommandId = 0;
};

void ApplyUpdate(const UpdateReplyReading& reply, const UpdateTarget& target);

// Reads replyText (into document when given, as the update thread reads
// its replies) and applies it.
void ApplyUpdateReply(const wchar_t* replyText, const UpdateTarget& target,
                      Xml::ReusedDocument* document = nullptr);

// The same for a menu and first command identifier.
void ApplyUpdateReplyText(const wchar_t* replyText, HMENU hostMenu, UINT firstCommandId,
                          Xml::ReusedDocument* document = nullptr);

// What the link's update thread keeps current for a classic menu: one
// right-click's menu, and the bitmaps beside its entries, which it holds for
// as long as it may put an entry back with one. A reply that cannot be
// applied (malformed, a failing DOM call, no memory) is dropped; the items
// read before the problem stay applied.
class ClassicMenuUpdates : public MenuUpdateTarget
{
  public:
    explicit ClassicMenuUpdates(const UpdateTarget& menu,
                                std::shared_ptr<const MenuIcons> menuIcons = nullptr)
        : target(menu), icons(std::move(menuIcons))
    {
    }
    void ApplyUpdate(const wchar_t* replyText, Xml::ReusedDocument& document) noexcept override;

  private:
    const UpdateTarget target;
    const std::shared_ptr<const MenuIcons> icons;
};
