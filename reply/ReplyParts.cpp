#include "reply/ReplyParts.h"

#include "reply/MenuReply.h"
#include "platform/XmlDocument.h"

#include <cwchar>
#include <utility>

namespace
{
bool IsNamed(const UniqueBstr& name, const wchar_t* expected)
{
    return wcscmp(name.Text(), expected) == 0;
}
} // namespace

void FindReplyParts(IXMLDOMElement* root, ReplyParty wanted, ReplyParts& parts)
{
    Xml::WalkInDocumentOrder(root, [&](IXMLDOMNode* node) {
        // Only elements count: a processing instruction has a name too.
        ComPtr<IXMLDOMElement> element = Xml::AsElement(node);
        if (!element)
            return false;
        const UniqueBstr name = Xml::NodeName(element.Get());
        if (!parts.status && IsNamed(name, MenuReply::StatusName))
            parts.status = ComPtr<IXMLDOMNode>::Share(node);
        else if (wanted == ReplyParty::StatusAndMenubar && !parts.menubar &&
                 IsNamed(name, MenuReply::MenubarName))
            parts.menubar = std::move(element);
        return parts.status && (wanted == ReplyParty::StatusOnly || parts.menubar);
    });
}
