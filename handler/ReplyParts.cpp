/*
 * Picks a reply's first Status and, for a menu reply, its first menubar out of a single walk in
 * document order.
 */
#include "handler/ReplyParts.h"

#include "handler/MenuReply.h"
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

void FindReplyParts(IXMLDOMElement* root, ReplyKind kind, ReplyParts& parts)
{
    Xml::WalkInDocumentOrder(root, [&](IXMLDOMNode* node) {
        // Only elements count: a processing instruction has a name too.
        ComPtr<IXMLDOMElement> element = Xml::AsElement(node);
        if (!element)
            return false;
        const UniqueBstr name = Xml::NodeName(element.Get());
        // A part already found is never replaced, so later elements of the same name are passed
        // over.
        if (!parts.status && IsNamed(name, MenuReply::StatusName))
            parts.status = ComPtr<IXMLDOMNode>::Share(node);
        else if (kind == ReplyKind::Menu && !parts.menubar && IsNamed(name, MenuReply::MenubarName))
            parts.menubar = std::move(element);
        // True ends the walk. A menu reply lacking either part is walked to its end, leaving that
        // part null for the caller to check.
        return parts.status && (kind == ReplyKind::Update || parts.menubar);
    });
}
