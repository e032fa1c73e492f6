#include "platform/XmlDocument.h"

#include "platform/XmlCalls.h"
#include "platform/XmlIdentifiers.h"

#include <utility>
#include <vector>

namespace Xml
{
using namespace calls;

ComPtr<IXMLDOMDocument2> CreateDocument()
{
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
    Check(document->put_async(VARIANT_FALSE), document);
    UniqueBstr source = ArgumentText(text != nullptr ? text : L"");
    VARIANT_BOOL parsed = VARIANT_FALSE;
    // A failed parse shows up as a missing document element.
    document->loadXML(source.Get(), &parsed);
}

ComPtr<IXMLDOMElement> DocumentElement(IXMLDOMDocument2* document)
{
    RequireObject(document);
    ComPtr<IXMLDOMElement> element;
    Check(document->get_documentElement(element.Put()), document);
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

Name::Name(const wchar_t* text) : text_(ArgumentText(text)) {}

namespace
{
ComPtr<IXMLDOMAttribute> AttributeNode(IXMLDOMElement* element, const Name& name)
{
    RequireObject(element);
    ComPtr<IXMLDOMAttribute> attribute;
    Check(element->getAttributeNode(name.Get(), attribute.Put()), element);
    return attribute;
}
} // namespace

UniqueBstr AttributeText(IXMLDOMElement* element, const Name& name)
{
    return Text(Require(AttributeNode(element, name)));
}

bool HasAttribute(IXMLDOMElement* element, const Name& name)
{
    return static_cast<bool>(AttributeNode(element, name));
}

void WalkInDocumentOrder(IXMLDOMNode* root, bool (*visit)(void* context, IXMLDOMNode* node),
                         void* context)
{
    RequireObject(root);
    // The path from root to the node at hand; each step down or along is a
    // single DOM call.
    std::vector<ComPtr<IXMLDOMNode>> path;
    path.push_back(ComPtr<IXMLDOMNode>::Share(root));
    while (!path.empty())
    {
        if (visit(context, path.back().Get()))
            return;
        if (ComPtr<IXMLDOMNode> child = FirstChild(path.back().Get()))
        {
            path.push_back(std::move(child));
            continue;
        }
        // Up to the nearest node below root with a next sibling.
        while (!path.empty())
        {
            ComPtr<IXMLDOMNode> sibling =
                path.size() > 1 ? NextSibling(path.back().Get()) : ComPtr<IXMLDOMNode>();
            path.pop_back();
            if (sibling)
            {
                path.push_back(std::move(sibling));
                break;
            }
        }
    }
}
} // namespace Xml
