#include "platform/XmlDocument.h"

#include "platform/XmlCalls.h"
#include "platform/XmlIdentifiers.h"

#include <utility>

namespace Xml
{
using namespace calls;

ComPtr<IXMLDOMDocument2> CreateDocument()
{
    // Through COM's activation of the class, as the system resolves it
    // (TreatAs, emulation, activation contexts, its registration).
    ComPtr<IUnknown> object;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_ALL, IID_IUnknown,
                                object.PutVoid())) ||
        !object)
        ThrowXmlMissingNode();
    if (FAILED(OleRun(object.Get())))
        ThrowXmlMissingNode();
    ComPtr<IXMLDOMDocument2> document;
    if (FAILED(object.As(IID_IXMLDOMDocument2, document)) || !document)
        ThrowXmlMissingNode();
    return document;
}

void LoadText(IXMLDOMDocument2* document, const wchar_t* text)
{
    RequireObject(document);
    // Loading is asynchronous by default; this has to be set before the load so that the tree is
    // complete when the function returns.
    Check(document->put_async(VARIANT_FALSE), document);
    // SysAllocString gives null for a null text, which ArgumentText would report as lack of
    // memory, so null becomes empty text first.
    UniqueBstr source = ArgumentText(text != nullptr ? text : L"");
    VARIANT_BOOL parsed = VARIANT_FALSE;
    // A failed parse shows up as a missing document element.
    document->loadXML(source.Get(), &parsed);
}

ComPtr<IXMLDOMDocument2> ReusedDocument::Load(const wchar_t* text)
{
    if (!document)
        document = CreateDocument();
    LoadText(document.Get(), text);
    return document;
}

ComPtr<IXMLDOMElement> DocumentElementIfAny(IXMLDOMDocument2* document)
{
    RequireObject(document);
    ComPtr<IXMLDOMElement> element;
    Check(document->get_documentElement(element.Put()), document);
    return element;
}

ComPtr<IXMLDOMElement> DocumentElement(IXMLDOMDocument2* document)
{
    ComPtr<IXMLDOMElement> element = DocumentElementIfAny(document);
    Require(element);
    return element;
}

ComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node)
{
    RequireObject(node);
    ComPtr<IXMLDOMNode> child;
    Check(node->get_firstChild(child.Put()), node);
    return child;
}

ComPtr<IXMLDOMNode> NextSibling(IXMLDOMNode* node)
{
    RequireObject(node);
    ComPtr<IXMLDOMNode> sibling;
    Check(node->get_nextSibling(sibling.Put()), node);
    return sibling;
}

ComPtr<IXMLDOMElement> AsElement(IXMLDOMNode* node)
{
    ComPtr<IXMLDOMElement> element;
    if (node == nullptr)
        return element;
    const HRESULT result = node->QueryInterface(IID_IXMLDOMElement, element.PutVoid());
    // This is the normal answer for a node of another kind, such as text or a comment; other
    // failures still raise.
    if (result == E_NOINTERFACE)
        return nullptr;
    Check(result, node);
    return element;
}

ComPtr<IXMLDOMNode> ParentNode(IXMLDOMNode* node)
{
    RequireObject(node);
    ComPtr<IXMLDOMNode> parent;
    Check(node->get_parentNode(parent.Put()), node);
    return parent;
}

UniqueBstr NodeName(IXMLDOMNode* node)
{
    RequireObject(node);
    UniqueBstr name;
    Check(node->get_nodeName(name.Put()), node);
    return name;
}

UniqueBstr Text(IXMLDOMNode* node)
{
    RequireObject(node);
    UniqueBstr text;
    Check(node->get_text(text.Put()), node);
    return text;
}

ComPtr<IXMLDOMAttribute> AttributeNode(IXMLDOMElement* element, Name name)
{
    RequireObject(element);
    ComPtr<IXMLDOMAttribute> attribute;
    Check(element->getAttributeNode(name.Get(), attribute.Put()), element);
    return attribute;
}

UniqueBstr AttributeText(IXMLDOMElement* element, Name name)
{
    return Text(Require(AttributeNode(element, name)));
}

bool HasAttribute(IXMLDOMElement* element, Name name)
{
    return static_cast<bool>(AttributeNode(element, name));
}

void RequireAttribute(IXMLDOMElement* element, Name name)
{
    if (!HasAttribute(element, name))
        ThrowXmlMissingNode();
}

void WalkInDocumentOrder(IXMLDOMNode* root,
                         bool (*visit)(void* context, IXMLDOMNode* node, size_t depth),
                         void* context)
{
    RequireObject(root);
    // Each step down, along or up is a single DOM call. The DOM hands out a
    // new object for a node each time it is asked, so the way back up is
    // counted rather than compared with root.
    ComPtr<IXMLDOMNode> node = ComPtr<IXMLDOMNode>::Share(root);
    // For a root with children b and c the visits come at depths 0, 1 and 1; after c the walk
    // climbs to depth 0 and ends.
    size_t depth = 0;
    for (;;)
    {
        // The next step starts from this same node once visit returns, so visit must leave it
        // attached to its tree.
        if (visit(context, node.Get(), depth))
            return;
        if (ComPtr<IXMLDOMNode> child = FirstChild(node.Get()))
        {
            node = std::move(child);
            ++depth;
            continue;
        }
        // On to the next sibling of the node or of its nearest ancestor below
        // root that has one.
        for (;;)
        {
            // Tested before asking for a sibling, because root's own siblings lie outside the
            // walk.
            if (depth == 0)
                return;
            if (ComPtr<IXMLDOMNode> sibling = NextSibling(node.Get()))
            {
                node = std::move(sibling);
                break;
            }
            node = ParentNode(node.Get());
            --depth;
            // Below root there must be a parent; null means the node was detached while the walk
            // was under way.
            if (!node)
                ThrowXmlMissingNode();
        }
    }
}
} // namespace Xml
