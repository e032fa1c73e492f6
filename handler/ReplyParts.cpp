#include "handler/ReplyParts.h"

#include "handler/MenuReply.h"

#include <cwchar>

namespace
{
// The node's name when it is an element; null for any other node, a
// processing instruction named like an element among them.
UniqueBstr ElementName(IXMLDOMNode* node)
{
    if (Xml::NodeType(node) != NODE_ELEMENT)
        return UniqueBstr();
    return Xml::NodeName(node);
}

bool IsNamed(const UniqueBstr& name, const wchar_t* expected)
{
    return name && wcscmp(name.Get(), expected) == 0;
}
} // namespace

ReplyNames::ReplyNames()
    : caption(MenuReply::CaptionAttribute), enabled(MenuReply::EnabledAttribute),
      offset(MenuReply::OffsetAttribute)
{
}

MenuReplyParts FindMenuReplyParts(IXMLDOMElement* root)
{
    MenuReplyParts parts;
    Xml::WalkInDocumentOrder(root, [&](IXMLDOMNode* node) {
        const UniqueBstr name = ElementName(node);
        if (!parts.status && IsNamed(name, MenuReply::StatusName))
            parts.status = ComPtr<IXMLDOMNode>::Share(node);
        else if (!parts.menubar && IsNamed(name, MenuReply::MenubarName))
            parts.menubar = Xml::AsElement(node);
        return parts.status && parts.menubar;
    });
    return parts;
}

UpdateReplyParts FindUpdateReplyParts(IXMLDOMElement* root, const ReplyNames& names)
{
    UpdateReplyParts parts;
    Xml::WalkInDocumentOrder(root, [&](IXMLDOMNode* node) {
        const UniqueBstr name = ElementName(node);
        if (!parts.status && IsNamed(name, MenuReply::StatusName))
            parts.status = ComPtr<IXMLDOMNode>::Share(node);
        else if (IsNamed(name, MenuReply::UpdatedItemName))
        {
            ComPtr<IXMLDOMElement> item = Xml::AsElement(node);
            if (Xml::HasAttribute(item.Get(), names.enabled))
                parts.updatedItems.push_back(std::move(item));
        }
        return false;
    });
    return parts;
}
