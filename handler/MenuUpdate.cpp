#include "handler/MenuUpdate.h"

#include "handler/CommandNumbering.h"
#include "handler/MenuReply.h"
#include "handler/ReplyParts.h"
#include "platform/HostMenu.h"
#include "platform/Raii.h"
#include "platform/XmlDocument.h"
#include "platform/XmlError.h"

#include <cwchar>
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
    const UINT firstCommandId = target.firstCommandId.load();
    const CommandNumbering numbering(firstCommandId);
    const HMENU top = CompanionSubmenu(target.hostMenu.load(), firstCommandId);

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

// A node the walk through an update has met, at its depth on the way to the
// current node: the node as an element (null for any other node) and its
// offset once it has been read. The walk goes in pre-order, so an item's
// parent is the node met last one level up, and siblings read their
// parent's offset once between them.
struct WalkLevel
{
    ComPtr<IXMLDOMElement> element;
    std::optional<long> offset;
};

// The offset of the element at level; E_POINTER when the node is no element.
long OffsetAt(WalkLevel& level)
{
    if (!level.offset)
        level.offset = ParseCommandOffset(
            Xml::AttributeText(Xml::Require(level.element), MenuReply::OffsetName).Text());
    return *level.offset;
}

// Applies the item at its level; parent is the level above, null for the
// document element, whose parent is the document.
void ApplyItem(WalkLevel& itemLevel, WalkLevel* parent, const std::vector<SubmenuOwner>& owners,
               const UpdateTarget& target)
{
    IXMLDOMElement* const item = itemLevel.element.Get();
    const UniqueBstr caption = Xml::AttributeText(item, MenuReply::CaptionName);
    const UniqueBstr enabledText = Xml::AttributeText(item, MenuReply::EnabledName);
    const long itemOffset = OffsetAt(itemLevel);
    if (parent == nullptr)
        ThrowXmlMissingNode();
    const long parentOffset = OffsetAt(*parent);

    // Every entry an update may change lies below the companion's entry, so
    // only its submenu is searched: the host's own entries, and the separators
    // of identifier 0 beside the companion's entry, never stand for one of ours.
    const HMENU top = owners.front().submenu;
    const std::optional<UINT> commandId =
        CommandNumbering(target.firstCommandId.load()).IdentifierOf(itemOffset);
    MENUITEMINFOW entry = EntryQuery();
    if (top == nullptr || !commandId || !HostMenu::GetItemByCommand(top, *commandId, entry))
        return; // the menu no longer holds that entry

    if (MenuReply::IsEnabledText(enabledText.Text()))
        entry.fState &= ~static_cast<UINT>(MFS_GRAYED);
    else
        entry.fState |= MFS_GRAYED;

    HMENU parentSubmenu = nullptr;
    HMENU ownSubmenu = nullptr;
    for (const SubmenuOwner& owner : owners)
    {
        if (owner.offset == parentOffset)
            parentSubmenu = owner.submenu;
        if (owner.offset == itemOffset)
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
    entry.dwTypeData = const_cast<wchar_t*>(caption.Text());
    entry.cch = static_cast<UINT>(wcslen(caption.Text()));
    if (HostMenu::DeleteByCommand(parentSubmenu, entry.wID))
        HostMenu::InsertItem(parentSubmenu, static_cast<UINT>(position), entry);
}
} // namespace

void ApplyUpdateReply(const wchar_t* replyText, const UpdateTarget& target)
{
    ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
    Xml::LoadText(document.Get(), replyText);
    ComPtr<IXMLDOMElement> root = Xml::DocumentElement(document.Get());
    // The Status comes first in a reply, where its walk stops at once.
    ReplyParts parts;
    FindReplyParts(root.Get(), ReplyKind::Update, parts);
    const UniqueBstr status = Xml::Text(Xml::Require(parts.status));
    if (!MenuReply::IsAppliedUpdateStatus(status.Text()))
        return;

    // The items are applied as the walk meets them, in document order.
    const std::vector<SubmenuOwner> owners = CollectSubmenuOwners(target);
    std::vector<WalkLevel> levels;
    Xml::WalkInDocumentOrder(root.Get(), [&](IXMLDOMNode* node, size_t depth) {
        ComPtr<IXMLDOMElement> element;
        const bool updated = IsUpdatedItem(node, element);
        levels.resize(depth + 1);
        levels[depth] = WalkLevel{std::move(element), std::nullopt};
        if (updated)
            ApplyItem(levels[depth], depth > 0 ? &levels[depth - 1] : nullptr, owners, target);
        return false;
    });
}

long ParseCommandOffset(const wchar_t* text, bool* hadDigits)
{
    wchar_t* end = nullptr;
    const long offset = text != nullptr ? wcstol(text, &end, 16) : 0;
    if (hadDigits != nullptr)
        *hadDigits = text != nullptr && end != text;
    return offset;
}
