#pragma once

// The XML DOM operations the menu logic reads companion replies with, over
// the MSXML 3 DOM. Every function raises XmlError when a DOM call fails; the
// ones that return a node the caller needs raise E_POINTER when there is none
// (the others say so). Every interface and text handed out has an owner.
//
// COM must be initialised on the calling thread. A document and everything
// taken from it belong to the thread that created it.

#include "platform/Raii.h"
#include "platform/XmlError.h"

#include <windows.h>
#include <msxml2.h>

#include <cstddef>
#include <type_traits>

namespace Xml
{
// A new, empty document of the MSXML 3 DOM, CLSID_DOMDocument30 through
// CoCreateInstance with CLSCTX_ALL; E_POINTER when it cannot be created.
ComPtr<IXMLDOMDocument2> CreateDocument();

// Loads text synchronously. Whether it parsed is not reported: a text that
// does not parse leaves the document without a document element.
void LoadText(IXMLDOMDocument2* document, const wchar_t* text);

// One document that a thread loads text after text into, created through
// COM (CreateDocument) the first time and loaded again for each text: a
// thread that reads many replies pays for the creation once. It belongs to
// the thread that made it, and goes before that thread's COM apartment
// closes; nothing taken from one load may be used after the next.
class ReusedDocument
{
  public:
    ReusedDocument() = default;
    ReusedDocument(const ReusedDocument&) = delete;
    ReusedDocument& operator=(const ReusedDocument&) = delete;

    // The document, holding text now (LoadText); raises what CreateDocument
    // and LoadText raise.
    ComPtr<IXMLDOMDocument2> Load(const wchar_t* text);

  private:
    ComPtr<IXMLDOMDocument2> document;
};

ComPtr<IXMLDOMElement> DocumentElement(IXMLDOMDocument2* document);
// The same, or null when the document has none (its text did not parse).
ComPtr<IXMLDOMElement> DocumentElementIfAny(IXMLDOMDocument2* document);

// The queries, child lists and AttributeText by a text name (XmlQueries.cpp)
// are for tools and tests: each query tests every element of the document,
// and an indexed item is found by counting from the list's start.

// The first node in document order that matches query, or null.
ComPtr<IXMLDOMNode> SelectSingleNode(IXMLDOMNode* context, const wchar_t* query);
// All nodes that match query, in document order.
ComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* context, const wchar_t* query);

ComPtr<IXMLDOMNodeList> ChildNodes(IXMLDOMNode* node);
long Length(IXMLDOMNodeList* list);
// The node at index (from 0), or null past the end.
ComPtr<IXMLDOMNode> Item(IXMLDOMNodeList* list, long index);
// The list's next node from its own cursor (the first one on a new list),
// or null past the end. Where a walk goes through a list in order, this is
// the cheap way: the DOM finds an indexed item by counting from the start.
ComPtr<IXMLDOMNode> NextNode(IXMLDOMNodeList* list);

// The first child node, or null. With NextSibling, the cheap way through a
// node's children: a child list counts from its start for an indexed item.
ComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node);
// The next node with the same parent, or null.
ComPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node);

// The node as an element; null when it is not one or when node is null.
ComPtr<IXMLDOMElement> AsElement(IXMLDOMNode* node);
// The parent node, or null.
ComPtr<IXMLDOMNode> ParentNode(IXMLDOMNode* node);

UniqueBstr NodeName(IXMLDOMNode* node);
// An element's text content (the DOM trims white space at its ends), or an
// attribute's value.
UniqueBstr Text(IXMLDOMNode* node);
// A name for the DOM's calls laid out as a BSTR is, its length in bytes
// right ahead of its text, in storage of its own: made once (by the compiler
// for a constant), handed to any number of calls, never freed, so that no
// attribute read allocates and frees a name of its own. The DOM only reads
// the names it is given.
template <size_t Units> struct FixedName
{
    UINT bytes;
    wchar_t text[Units];
};
static_assert(offsetof(FixedName<1>, text) == sizeof(UINT), "the length must precede the text");

template <size_t Units> constexpr FixedName<Units> MakeName(const wchar_t (&text)[Units])
{
    FixedName<Units> name{static_cast<UINT>((Units - 1) * sizeof(wchar_t)), {}};
    for (size_t i = 0; i < Units; ++i)
        name.text[i] = text[i];
    return name;
}

// What the attribute reads take: a FixedName, which must outlive the call.
class Name
{
  public:
    template <size_t Units>
    Name(const FixedName<Units>& name) noexcept : text(const_cast<BSTR>(name.text))
    {
    }
    BSTR Get() const noexcept { return text; }

  private:
    BSTR text;
};

// The value of the element's attribute name, as the attribute node's text;
// E_POINTER when it is absent. The text is not the same as getAttribute's
// value: a value of white space only reads as empty here.
UniqueBstr AttributeText(IXMLDOMElement* element, Name name);
// The same by a name made for the one call.
UniqueBstr AttributeText(IXMLDOMElement* element, const wchar_t* name);
// The element's attribute node name, or null when it is absent: the one
// call AttributeText and HasAttribute make, for a caller that reads the text
// only when the attribute is there.
ComPtr<IXMLDOMAttribute> AttributeNode(IXMLDOMElement* element, Name name);
// Whether the element has an attribute name.
bool HasAttribute(IXMLDOMElement* element, Name name);
// Raises what AttributeText raises for an absent attribute, and reads no
// text: for a value that must be there but is not used.
void RequireAttribute(IXMLDOMElement* element, Name name);

// Calls visit(node) for root and every node below it in document order
// (pre-order: a node, then its children's subtrees from the first), until
// visit returns true; visit may also take the node's depth below root, as
// visit(node, depth), root being at 0. Without recursion, so a deep document
// costs no stack; visit may raise, which ends the walk.
template <typename Visit> void WalkInDocumentOrder(IXMLDOMNode* root, Visit&& visit);
void WalkInDocumentOrder(IXMLDOMNode* root,
                         bool (*visit)(void* context, IXMLDOMNode* node, size_t depth),
                         void* context);

// The pointer held, or E_POINTER when there is none.
template <typename T> T* Require(const ComPtr<T>& pointer)
{
    if (!pointer)
        ThrowXmlMissingNode();
    return pointer.Get();
}

template <typename Visit> void WalkInDocumentOrder(IXMLDOMNode* root, Visit&& visit)
{
    // One walk serves every caller; only this call is made for each.
    WalkInDocumentOrder(
        root,
        [](void* context, IXMLDOMNode* node, size_t depth) {
            auto& callback = *static_cast<std::remove_reference_t<Visit>*>(context);
            if constexpr (std::is_invocable_v<decltype(callback), IXMLDOMNode*, size_t>)
                return static_cast<bool>(callback(node, depth));
            else
                return static_cast<bool>(callback(node));
        },
        &visit);
}
} // namespace Xml
