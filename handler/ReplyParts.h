#pragma once

// The parts of a companion reply that the menu builder and the update read,
// each found by a walk through the document in document order.
//
// A part is the node its query in MenuReply.h selects: the first element of
// that name in document order, the document element included, matched by
// its name as written (a default namespace changes nothing; a prefix is part
// of the name). A walk goes by first child and next sibling and stops as soon
// as it has what it looks for, where a document-wide query tests the name of
// every element.

#include "platform/Raii.h"

#include <windows.h>
#include <msxml2.h>

enum class ReplyKind
{
    // A reply to a menu request: its Status and menubar.
    Menu,
    // An update: its Status; the items are the update's own walk
    // (IsUpdatedItem).
    Update,
};

struct ReplyParts
{
    // Null when the reply has none.
    ComPtr<IXMLDOMNode> status;
    // Menu replies only; null when the reply has none.
    ComPtr<IXMLDOMElement> menubar;
};

ReplyParts FindReplyParts(IXMLDOMElement* root, ReplyKind kind);

// Whether node is an item an update applies: an "item" element that carries
// an "enabled" attribute (MenuReply::UpdatedItemsQuery). Its element goes to
// element when it is.
bool IsUpdatedItem(IXMLDOMNode* node, ComPtr<IXMLDOMElement>& element);
