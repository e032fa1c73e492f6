#pragma once

// The parts of a companion reply that the reply readers (reply/ReplyReader.h)
// start from, each found by a walk through the document in document order.
//
// A part is the node its query in MenuReply.h selects: the first element of
// that name in document order, the document element included, matched by
// its name as written (a default namespace changes nothing; a prefix is part
// of the name). A walk goes by first child and next sibling and stops as soon
// as it has what it looks for, where a document-wide query tests the name of
// every element.

#include "reply/MenuReply.h"
#include "platform/Raii.h"
#include "platform/XmlDocument.h"

#include <windows.h>
#include <msxml2.h>

#include <cwchar>

// Which parts a walk looks for.
enum class ReplyParty
{
    // A reply to a menu request: its Status and menubar.
    StatusAndMenubar,
    // An update: its Status; the items are the update's own walk
    // (IsUpdatedItem).
    StatusOnly,
};

struct ReplyParts
{
    // Null when the reply has none.
    ComPtr<IXMLDOMNode> status;
    // Menu replies only; null when the reply has none.
    ComPtr<IXMLDOMElement> menubar;
};

// Finds into parts, which start empty, what of wanted the reply has. The caller
// holds the parts, so that a failing walk leaves nothing here to unwind.
void FindReplyParts(IXMLDOMElement* root, ReplyParty wanted, ReplyParts& parts);

// Whether node is an item an update applies: an "item" element that carries
// an "enabled" attribute (MenuReply::UpdatedItemsQuery). Its element goes to
// element when it is. Inline, as the update reader's walk, its one caller in
// the DLL, goes through every node.
inline bool IsUpdatedItem(IXMLDOMNode* node, ComPtr<IXMLDOMElement>& element)
{
    element = Xml::AsElement(node);
    return element &&
           wcscmp(Xml::NodeName(element.Get()).Text(), MenuReply::UpdatedItemName) == 0 &&
           Xml::HasAttribute(element.Get(), MenuReply::EnabledName);
}
