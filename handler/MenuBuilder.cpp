#include "handler/MenuBuilder.h"

#include "handler/CommandNumbering.h"
#include "handler/MenuReply.h"
#include "handler/ReplyParts.h"
#include "platform/HostMenu.h"
#include "platform/Raii.h"
#include "platform/XmlDocument.h"
#include "platform/XmlError.h"

#include <cwchar>

namespace
{
UINT EntryType(const wchar_t* nodeName)
{
    if (wcscmp(nodeName, MenuReply::SeparatorName) == 0)
        return MFT_SEPARATOR;
    if (wcscmp(nodeName, MenuReply::MenubarName) == 0)
        return MFT_STRING;
    return MFT_RADIOCHECK;
}

// True when the entry went in; only then does it own subMenu.
bool InsertEntry(HMENU menu, HMENU subMenu, UINT position, UINT commandId, const wchar_t* caption,
                 bool enabled, const wchar_t* nodeName)
{
    const wchar_t* text = caption != nullptr ? caption : L"";
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    // The state goes in only for entries without a submenu: an owner always
    // shows enabled, whatever the reply says.
    item.fMask = subMenu != nullptr ? (MIIM_TYPE | MIIM_ID | MIIM_SUBMENU)
                                    : (MIIM_TYPE | MIIM_ID | MIIM_STATE);
    item.fType = EntryType(nodeName != nullptr ? nodeName : L"");
    item.fState = enabled ? MFS_ENABLED : MFS_GRAYED;
    item.wID = commandId;
    item.hSubMenu = subMenu;
    item.dwTypeData = const_cast<wchar_t*>(text);
    item.cch = static_cast<UINT>(wcslen(text));
    return HostMenu::InsertItem(menu, position, item);
}

// The subtree of element at offset of numbering. Beyond the host's range
// nothing is inserted, but the subtree is still read in full: it is counted,
// and a malformed one fails the same way.
UINT AddSubtree(HMENU menu, IXMLDOMElement* element, const CommandNumbering& numbering,
                long long offset, UINT position)
{
    if (element == nullptr)
        ThrowXmlMissingNode();
    const std::optional<UINT> commandId = numbering.IdentifierOf(offset);

    UniqueMenu submenu;
    UINT used = 0;
    ComPtr<IXMLDOMNode> child = Xml::FirstChild(element);
    if (child && commandId)
        submenu.Reset(HostMenu::Create());
    for (UINT childPosition = 0; child; ++childPosition)
    {
        ComPtr<IXMLDOMElement> childElement = Xml::AsElement(child.Get());
        used += AddSubtree(submenu.Get(), childElement.Get(), numbering, offset + used + 1,
                           childPosition);
        child = Xml::NextSibling(child.Get());
    }

    // Every entry must carry both attributes, but only what goes into the
    // menu is read as text, the larger part of what an entry costs: nothing
    // of an entry beyond the host's range, and no state for an owner, which
    // always shows enabled.
    if (!commandId)
    {
        Xml::RequireAttribute(element, MenuReply::CaptionName);
        Xml::RequireAttribute(element, MenuReply::EnabledName);
        return used + 1;
    }
    const UniqueBstr nodeName = Xml::NodeName(element);
    const UniqueBstr caption = Xml::AttributeText(element, MenuReply::CaptionName);
    UniqueBstr enabledText;
    if (submenu)
        Xml::RequireAttribute(element, MenuReply::EnabledName);
    else
        enabledText = Xml::AttributeText(element, MenuReply::EnabledName);

    if (InsertEntry(menu, submenu.Get(), position, *commandId, caption.Text(),
                    MenuReply::IsEnabledText(enabledText.Text()), nodeName.Text()))
        submenu.Release(); // the entry owns it now
    return used + 1;
}

UINT BuildMenubar(IXMLDOMElement* menubar, HMENU hostMenu, UINT firstCommandId, UINT lastCommandId)
{
    if (menubar == nullptr)
        throw XmlError(NotFirstReplyError);
    return HostMenu::InsertFramed(hostMenu, [&](UINT position) {
        return AddSubtree(hostMenu, menubar, CommandNumbering(firstCommandId, lastCommandId), 0,
                          position);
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

UINT BuildMenuFromReplyText(const wchar_t* replyText, HMENU hostMenu, UINT firstCommandId,
                            UINT lastCommandId, std::optional<std::wstring>* statusToShow)
{
    ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
    Xml::LoadText(document.Get(), replyText);
    ComPtr<IXMLDOMElement> root = Xml::DocumentElement(document.Get());
    ReplyParts parts;
    FindReplyParts(root.Get(), ReplyKind::Menu, parts);
    const UniqueBstr status = Xml::Text(Xml::Require(parts.status));

    switch (MenuReply::StatusOfFirstReply(status.Text()))
    {
    case MenuReply::FirstReplyStatus::Success:
        return BuildMenubar(parts.menubar.Get(), hostMenu, firstCommandId, lastCommandId);
    case MenuReply::FirstReplyStatus::Busy:
        return InsertPlaceholder(hostMenu, firstCommandId, lastCommandId, BusyCaption);
    case MenuReply::FirstReplyStatus::Message:
        break;
    }

    // The only message the user ever sees from the handler: the companion's
    // own words about why there is no menu.
    if (statusToShow != nullptr)
        statusToShow->emplace(status.Text(), status.Length());
    else
        MessageBoxW(nullptr, status.Text(), nullptr, MB_OK);
    return 0;
}

int InsertMenuEntry(HMENU menu, HMENU subMenu, UINT position, UINT commandId,
                    const wchar_t* caption, bool enabled, const wchar_t* nodeName)
{
    // A missing entry is not an error: its identifier still counts.
    InsertEntry(menu, subMenu, position, commandId, caption, enabled, nodeName);
    return 1;
}
