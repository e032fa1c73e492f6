#include "handler/MenuBuilder.h"

#include "handler/CommandNumbering.h"
#include "handler/MenuIcons.h"
#include "reply/MenuReply.h"
#include "platform/HostMenu.h"
#include "platform/Raii.h"
#include "platform/XmlError.h"
#include "protocol/Protocol.h"

#include <cwchar>
#include <vector>

namespace
{
constexpr bool SameText(const wchar_t* a, const wchar_t* b)
{
    for (; *a != L'\0' && *a == *b; ++a, ++b)
    {
    }
    return *a == *b;
}
// The reader's name for the icon attribute is the protocol's.
static_assert(SameText(MenuReply::IconAttribute, ReplyIconAttribute), "one name on the wire");

UINT EntryType(const wchar_t* nodeName)
{
    if (wcscmp(nodeName, MenuReply::SeparatorName) == 0)
        return MFT_SEPARATOR;
    if (wcscmp(nodeName, MenuReply::MenubarName) == 0)
        return MFT_STRING;
    return MFT_RADIOCHECK;
}

// True when the entry went in; only then does it own subMenu. With a bitmap
// the entry shows it beside its caption: the masks that name a bitmap cannot
// name the type as MIIM_TYPE does, so the type and the caption go in through
// their own masks then; without one the entry goes in exactly as it always
// has.
bool InsertEntry(HMENU menu, HMENU subMenu, UINT position, UINT commandId, const wchar_t* caption,
                 bool enabled, UINT type, HBITMAP bitmap = nullptr)
{
    const wchar_t* text = caption != nullptr ? caption : L"";
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    // The state goes in only for entries without a submenu: an owner always
    // shows enabled, whatever the reply says.
    item.fMask = subMenu != nullptr ? (MIIM_TYPE | MIIM_ID | MIIM_SUBMENU)
                                    : (MIIM_TYPE | MIIM_ID | MIIM_STATE);
    if (bitmap != nullptr)
    {
        item.fMask =
            (item.fMask & ~static_cast<UINT>(MIIM_TYPE)) | MIIM_FTYPE | MIIM_STRING | MIIM_BITMAP;
        item.hbmpItem = bitmap;
    }
    item.fType = type;
    item.fState = enabled ? MFS_ENABLED : MFS_GRAYED;
    item.wID = commandId;
    item.hSubMenu = subMenu;
    item.dwTypeData = const_cast<wchar_t*>(text);
    item.cch = static_cast<UINT>(wcslen(text));
    return HostMenu::InsertItem(menu, position, item);
}

UINT EntryTypeOf(EntryName name)
{
    switch (name)
    {
    case EntryName::Separator:
        return MFT_SEPARATOR;
    case EntryName::Menubar:
        return MFT_STRING;
    case EntryName::Other:
        break;
    }
    return MFT_RADIOCHECK;
}

// Inserts the entry at index of entries, and its subtree below it, at
// position of menu. Entries beyond the host's range are not inserted, nor
// anything below them (their offsets are larger still).
void InsertSubtree(HMENU menu, const std::vector<ReplyEntry>& entries, size_t index,
                   const CommandNumbering& numbering, UINT position, MenuIcons* icons)
{
    const std::optional<UINT> commandId = numbering.IdentifierOf(static_cast<long long>(index));
    if (!commandId)
        return;
    const ReplyEntry& entry = entries[index];

    UniqueMenu submenu;
    if (entry.ownsChildren)
    {
        submenu.Reset(HostMenu::Create());
        UINT childPosition = 0;
        for (size_t child = index + 1; child < index + entry.subtreeSize;
             child += entries[child].subtreeSize)
            InsertSubtree(submenu.Get(), entries, child, numbering, childPosition++, icons);
    }

    const HBITMAP bitmap =
        icons != nullptr && entry.icon ? icons->BitmapFor(entry.icon.Text()) : nullptr;
    if (InsertEntry(menu, submenu.Get(), position, *commandId, entry.caption.Text(), entry.enabled,
                    EntryTypeOf(entry.name), bitmap))
        submenu.Release(); // the entry owns it now
}

UINT BuildMenubar(const MenuReplyReading& reply, HMENU hostMenu, UINT firstCommandId,
                  UINT lastCommandId, MenuIcons* icons)
{
    return HostMenu::InsertFramed(hostMenu, [&](UINT position) {
        // A tree that stopped part way leaves the frame begun, as a build
        // stopped at the same entry does.
        if (reply.kind == ReplyKind::Malformed)
            throw XmlError(reply.failure.result);
        InsertSubtree(hostMenu, reply.entries, 0, CommandNumbering(firstCommandId, lastCommandId),
                      position, icons);
        return static_cast<UINT>(reply.entries.size());
    });
}

} // namespace

UINT InsertPlaceholder(HMENU hostMenu, UINT firstCommandId, UINT lastCommandId,
                       const wchar_t* caption)
{
    return HostMenu::InsertFramed(hostMenu, [&](UINT position) {
        if (const std::optional<UINT> id =
                CommandNumbering(firstCommandId, lastCommandId).IdentifierOf(0))
            InsertMenuEntry(hostMenu, nullptr, position, *id, caption, false,
                            MenuReply::MenubarName);
        return 1u;
    });
}

UINT BuildMenu(const MenuReplyReading& reply, HMENU hostMenu, UINT firstCommandId,
               UINT lastCommandId, std::optional<std::wstring>* statusToShow, MenuIcons* icons)
{
    switch (reply.kind)
    {
    case ReplyKind::Menu:
        return BuildMenubar(reply, hostMenu, firstCommandId, lastCommandId, icons);
    case ReplyKind::Busy:
        return InsertPlaceholder(hostMenu, firstCommandId, lastCommandId, BusyCaption);
    case ReplyKind::StatusMessage:
        break;
    case ReplyKind::Malformed:
        if (reply.failure.inTree)
            return BuildMenubar(reply, hostMenu, firstCommandId, lastCommandId, icons);
        throw XmlError(reply.failure.result);
    case ReplyKind::NotAnAnswer:
    case ReplyKind::Update:
    case ReplyKind::IgnoredUpdate:
        return 0;
    }

    // The only message the user ever sees from the handler: the companion's
    // own words about why there is no menu.
    if (statusToShow != nullptr)
        statusToShow->emplace(reply.status.Text(), reply.status.Length());
    else
        MessageBoxW(nullptr, reply.status.Text(), nullptr, MB_OK);
    return 0;
}

UINT BuildMenuFromReplyText(const wchar_t* replyText, HMENU hostMenu, UINT firstCommandId,
                            UINT lastCommandId, std::optional<std::wstring>* statusToShow,
                            MenuIcons* icons)
{
    return BuildMenu(
        ReadMenuReply(replyText, CommandNumbering(firstCommandId, lastCommandId).RangeSize()),
        hostMenu, firstCommandId, lastCommandId, statusToShow, icons);
}

int InsertMenuEntry(HMENU menu, HMENU subMenu, UINT position, UINT commandId,
                    const wchar_t* caption, bool enabled, const wchar_t* nodeName)
{
    // A missing entry is not an error: its identifier still counts.
    InsertEntry(menu, subMenu, position, commandId, caption, enabled,
                EntryType(nodeName != nullptr ? nodeName : L""));
    return 1;
}
