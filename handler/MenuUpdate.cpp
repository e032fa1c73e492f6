#include "handler/MenuUpdate.h"

#include "handler/CommandNumbering.h"
#include "platform/HostMenu.h"
#include "platform/XmlError.h"

#include <optional>
#include <vector>

namespace
{
// An entry below the companion's entry that owns a submenu.
struct SubmenuOwner
{
    long long offset;
    HMENU submenu;
};

MENUITEMINFOW EntryQuery()
{
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_STATE | MIIM_ID | MIIM_TYPE;
    return item;
}

// The submenu of the companion's entry: the first entry of the host menu's
// own that carries the first command identifier and is not a separator.
// Separators carry identifier 0, so with a first identifier of 0 a search by
// identifier alone finds the separator above the companion's entry instead.
HMENU CompanionSubmenu(HMENU hostMenu, UINT firstCommandId)
{
    for (int position = 0; position < HostMenu::ItemCount(hostMenu); ++position)
    {
        MENUITEMINFOW entry = EntryQuery();
        if (!HostMenu::GetItemByPosition(hostMenu, static_cast<UINT>(position), entry) ||
            entry.wID != firstCommandId || (entry.fType & MFT_SEPARATOR) != 0)
            continue;
        return HostMenu::SubmenuAt(hostMenu, position);
    }
    return nullptr;
}

// The owners as the menu holds them now: the companion's own entry (offset 0)
// first, then the owners of each scanned menu in position order, menus being
// scanned depth first, the submenu pushed last next.
std::vector<SubmenuOwner> CollectSubmenuOwners(const UpdateTarget& target)
{
    const UINT firstCommandId = target.firstCommandId;
    const CommandNumbering numbering(firstCommandId);
    const HMENU top = CompanionSubmenu(target.hostMenu, firstCommandId);

    std::vector<SubmenuOwner> owners{{0, top}};
    // The menus still to scan. They are held in the owners' own type, of
    // which only the submenu counts here: one kind of list less in the DLL.
    std::vector<SubmenuOwner> pending;
    for (HMENU current = top; current != nullptr;)
    {
        for (int position = 0; position < HostMenu::ItemCount(current); ++position)
        {
            const HMENU submenu = HostMenu::SubmenuAt(current, position);
            if (submenu == nullptr)
                continue;
            MENUITEMINFOW owner = EntryQuery();
            if (!HostMenu::GetItemByPosition(current, static_cast<UINT>(position), owner))
                continue;
            // An owner numbered below the first identifier is none of ours;
            // its submenu is still scanned, as the menu holds it.
            if (const std::optional<long long> offset = numbering.OffsetOf(owner.wID))
                owners.push_back({*offset, submenu});
            pending.push_back({0, submenu});
        }
        if (pending.empty())
            break;
        current = pending.back().submenu;
        pending.pop_back();
    }
    return owners;
}

// Applies one change of an update reply.
void ApplyChange(const UpdateChange& change, const std::vector<SubmenuOwner>& owners,
                 const UpdateTarget& target)
{
    // Every entry an update may change lies below the companion's entry, so
    // only its submenu is searched: the host's own entries, and the separators
    // of identifier 0 beside the companion's entry, never stand for one of ours.
    const HMENU top = owners.front().submenu;
    const std::optional<UINT> commandId =
        CommandNumbering(target.firstCommandId).IdentifierOf(change.offset);
    MENUITEMINFOW entry = EntryQuery();
    if (top == nullptr || !commandId || !HostMenu::GetItemByCommand(top, *commandId, entry))
        return; // the menu no longer holds that entry

    if (change.enabled)
        entry.fState &= ~static_cast<UINT>(MFS_GRAYED);
    else
        entry.fState |= MFS_GRAYED;

    HMENU parentSubmenu = nullptr;
    HMENU ownSubmenu = nullptr;
    for (const SubmenuOwner& owner : owners)
    {
        if (owner.offset == change.parentOffset)
            parentSubmenu = owner.submenu;
        if (owner.offset == change.offset)
            ownSubmenu = owner.submenu;
    }
    if (ownSubmenu != nullptr || parentSubmenu == nullptr)
        return;

    // The entry is replaced where it stands. One that is not among the named
    // submenu's own entries stays as it is: deleting it elsewhere and
    // inserting it here would move it, or copy an entry of the host's.
    const int position = HostMenu::PositionOfCommand(parentSubmenu, entry.wID);
    if (position < 0)
        return;
    entry.dwTypeData = const_cast<wchar_t*>(change.caption.Text());
    entry.cch = change.caption.Length();
    // An entry with a bitmap keeps it. The masks that carry one name the
    // type and the caption through masks of their own, and the type goes
    // back as those masks read it: the older mask's reading adds a flag for
    // the bitmap that they refuse beside a caption.
    MENUITEMINFOW withBitmap{};
    withBitmap.cbSize = sizeof(withBitmap);
    withBitmap.fMask = MIIM_FTYPE | MIIM_BITMAP;
    if (HostMenu::GetItemByCommand(parentSubmenu, entry.wID, withBitmap) &&
        withBitmap.hbmpItem != nullptr)
    {
        entry.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_BITMAP;
        entry.fType = withBitmap.fType;
        entry.hbmpItem = withBitmap.hbmpItem;
    }
    if (HostMenu::DeleteByCommand(parentSubmenu, entry.wID))
        HostMenu::InsertItem(parentSubmenu, static_cast<UINT>(position), entry);
}
} // namespace

void ApplyUpdate(const UpdateReplyReading& reply, const UpdateTarget& target)
{
    // The changes read before a malformed item are applied all the same, as
    // they would have been had the reply been applied as it was read.
    if (!reply.changes.empty())
    {
        const std::vector<SubmenuOwner> owners = CollectSubmenuOwners(target);
        for (const UpdateChange& change : reply.changes)
            ApplyChange(change, owners, target);
    }
    if (reply.kind == ReplyKind::Malformed)
        throw XmlError(reply.failure.result);
}

void ApplyUpdateReply(const wchar_t* replyText, const UpdateTarget& target,
                      Xml::ReusedDocument* document)
{
    ApplyUpdate(ReadUpdateReply(replyText, document), target);
}

void ApplyUpdateReplyText(const wchar_t* replyText, HMENU hostMenu, UINT firstCommandId,
                          Xml::ReusedDocument* document)
{
    ApplyUpdateReply(replyText, UpdateTarget{hostMenu, firstCommandId}, document);
}

void ClassicMenuUpdates::ApplyUpdate(const wchar_t* replyText,
                                     Xml::ReusedDocument& document) noexcept
{
    try
    {
        ::ApplyUpdate(ReadUpdateReply(replyText, &document), target);
    }
    catch (...)
    {
    }
}
