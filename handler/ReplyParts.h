#pragma once

// The parts of a companion reply that the menu builder and the update read,
// each found in one walk through the document.
//
// A part is the node its query in MenuReply.h selects: the first element of
// that name in document order, the document element included, matched by
// its name as written (a default namespace changes nothing; a prefix is part
// of the name). The walk goes by first child and next sibling and stops as
// soon as it has what it looks for, where a document-wide query tests every
// element's name.

#include "platform/Raii.h"
#include "platform/XmlDocument.h"

#include <windows.h>
#include <msxml2.h>

#include <vector>

// The attribute names a reply's elements are read by, made once for a
// reply rather than once for each read.
struct ReplyNames
{
    ReplyNames();

    Xml::Name caption;
    Xml::Name enabled;
    Xml::Name offset;
};

struct MenuReplyParts
{
    // Null when the reply has none.
    ComPtr<IXMLDOMNode> status;
    ComPtr<IXMLDOMElement> menubar;
};

// The first Status and the first menubar below and including root.
MenuReplyParts FindMenuReplyParts(IXMLDOMElement* root);

struct UpdateReplyParts
{
    // Null when the reply has none.
    ComPtr<IXMLDOMNode> status;
    // Every "item" element that carries an "enabled" attribute, in document
    // order.
    std::vector<ComPtr<IXMLDOMNode>> updatedItems;
};

UpdateReplyParts FindUpdateReplyParts(IXMLDOMElement* root, const ReplyNames& names);
