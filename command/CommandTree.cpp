/*
 * Loads the companion's reply text into a DOM, lets its status choose the kind of result, and
 * walks the menubar recursively into nodes only when the status is a success. The helpers report
 * trouble by throwing; ReadCompanionMenu catches everything at the edge and turns it into an
 * Invalid menu or null.
 */
#include "command/CommandTree.h"

#include "handler/MenuBuilder.h"
#include "handler/MenuReply.h"
#include "platform/XmlDocument.h"

#include <cwchar>
#include <new>

namespace
{
// The element and everything below it, numbered in pre-order from next.
// Raises XmlError as the classic build does: for a child node that is not an
// element and for a missing caption or enabled attribute.
CommandNode ReadEntry(IXMLDOMElement* element, unsigned& next)
{
    CommandNode node;
    // Taken before the children are read, from a counter the whole recursion shares. A menubar
    // with entries A (holding A1) and B gives menubar 0, A 1, A1 2, B 3; separators use up a
    // number too.
    node.offset = next++;
    const ComPtr<IXMLDOMNodeList> children = Xml::ChildNodes(element);
    while (const ComPtr<IXMLDOMNode> child = Xml::NextNode(children.Get()))
    {
        const ComPtr<IXMLDOMElement> childElement = Xml::AsElement(child.Get());
        node.children.push_back(ReadEntry(Xml::Require(childElement), next));
    }
    const UniqueBstr name = Xml::NodeName(element);
    // Both attributes are required of separators and the menubar as well, so one missing anywhere
    // rejects the whole reply.
    node.caption = Xml::AttributeText(element, MenuReply::CaptionAttribute).Text();
    const UniqueBstr enabled = Xml::AttributeText(element, MenuReply::EnabledAttribute);
    node.separator = std::wcscmp(name.Text(), MenuReply::SeparatorName) == 0;
    node.enabled = !node.children.empty() || MenuReply::IsEnabledText(enabled.Text());
    return node;
}

CompanionMenu Read(const wchar_t* replyText)
{
    CompanionMenu menu;
    const ComPtr<IXMLDOMDocument2> document = Xml::CreateDocument();
    Xml::LoadText(document.Get(), replyText);
    const ComPtr<IXMLDOMElement> root = Xml::DocumentElement(document.Get());
    const ComPtr<IXMLDOMNode> statusNode =
        Xml::SelectSingleNode(Xml::Require(root), MenuReply::StatusQuery);
    const UniqueBstr status = Xml::Text(Xml::Require(statusNode));

    const MenuReply::FirstReplyStatus meaning = MenuReply::StatusOfFirstReply(status.Text());
    if (meaning == MenuReply::FirstReplyStatus::Success)
    {
        const ComPtr<IXMLDOMElement> menubar =
            Xml::AsElement(Xml::SelectSingleNode(root.Get(), MenuReply::MenubarQuery).Get());
        // Tested rather than passed to Require, which would turn this reply into Invalid.
        if (!menubar)
        {
            menu.kind = ReplyKind::NotFirstReply;
            return menu;
        }
        unsigned next = 0;
        menu.root = ReadEntry(menubar.Get(), next);
        menu.kind = ReplyKind::Menu;
    }
    else if (meaning == MenuReply::FirstReplyStatus::Busy)
    {
        menu.kind = ReplyKind::Busy;
        // The root's enabled flag keeps its default of false, which makes this entry show
        // disabled.
        menu.root.caption = BusyCaption;
    }
    else
    {
        menu.kind = ReplyKind::ErrorStatus;
        menu.root.caption = status.Text();
    }
    return menu;
}
} // namespace

std::shared_ptr<const CompanionMenu> ReadCompanionMenu(const wchar_t* replyText) noexcept
{
    try
    {
        // The nested try is needed because the XmlError handler allocates too: an exception thrown
        // there reaches only the outer catch.
        try
        {
            return std::make_shared<const CompanionMenu>(Read(replyText));
        }
        catch (const XmlError&)
        {
            return std::make_shared<const CompanionMenu>();
        }
    }
    catch (...)
    {
        return nullptr;
    }
}
