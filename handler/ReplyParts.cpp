#include "handler/ReplyParts.h"

#include "handler/MenuReply.h"

#include <cwchar>

namespace
{
// The element's name; null for no element, for any other node (a
// processing instruction named like an element among them).
UniqueBstr ElementName(IXMLDOMElement* element)
{
    return element != nullptr ? Xml::NodeName(element) : UniqueBstr();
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
        ComPtr<IXMLDOMElement> element = Xml::AsElement(node);
        const UniqueBstr name = ElementName(element.Get());
        if (!parts.status && IsNamed(name, MenuReply::StatusName))
            parts.status = ComPtr<IXMLDOMNode>::Share(node);
        else if (!parts.menubar && IsNamed(name, MenuReply::MenubarName))
            parts.menubar = std::move(element);
        return parts.status && parts.menubar;
    });
    return parts;
}

UpdateReplyParts FindUpdateReplyParts(IXMLDOMElement* root, const ReplyNames& names)
{
    UpdateReplyParts parts;
    Xml::WalkInDocumentOrder(root, [&](IXMLDOMNode* node) {
        ComPtr<IXMLDOMElement> element = Xml::AsElement(node);
        const UniqueBstr name = ElementName(element.Get());
        if (!parts.status && IsNamed(name, MenuReply::StatusName))
            parts.status = ComPtr<IXMLDOMNode>::Share(node);
        else if (IsNamed(name, MenuReply::UpdatedItemName) &&
                 Xml::HasAttribute(element.Get(), names.enabled))
            parts.updatedItems.push_back(ComPtr<IXMLDOMNode>::Share(node));
        return false;
    });
    return parts;
}
