#include "platform/XmlDocument.h"

#include "platform/XmlIdentifiers.h"

namespace Xml
{
namespace
{
// A DOM argument text; E_OUTOFMEMORY when it cannot be allocated.
UniqueBstr ArgumentText(const wchar_t* text)
{
    UniqueBstr copy(SysAllocString(text));
    if (!copy)
        throw XmlError(E_OUTOFMEMORY);
    return copy;
}

// The interface each call goes through, for its error object.
const IID& InterfaceOf(IXMLDOMDocument2*)
{
    return IID_IXMLDOMDocument2;
}
const IID& InterfaceOf(IXMLDOMElement*)
{
    return IID_IXMLDOMElement;
}
const IID& InterfaceOf(IXMLDOMNode*)
{
    return IID_IXMLDOMNode;
}
const IID& InterfaceOf(IXMLDOMNodeList*)
{
    return IID_IXMLDOMNodeList;
}

template <typename T> void Check(HRESULT result, T* object)
{
    if (FAILED(result))
        ThrowXmlCallFailure(result, object, InterfaceOf(object));
}

template <typename T> void RequireObject(T* object)
{
    if (object == nullptr)
        ThrowXmlMissingNode();
}
} // namespace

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

ComPtr<IXMLDOMNode> SelectSingleNode(IXMLDOMNode* context, const wchar_t* query)
{
    RequireObject(context);
    UniqueBstr expression = ArgumentText(query);
    ComPtr<IXMLDOMNode> node;
    Check(context->selectSingleNode(expression.Get(), node.Put()), context);
    return node;
}

ComPtr<IXMLDOMNodeList> SelectNodes(IXMLDOMNode* context, const wchar_t* query)
{
    RequireObject(context);
    UniqueBstr expression = ArgumentText(query);
    ComPtr<IXMLDOMNodeList> list;
    Check(context->selectNodes(expression.Get(), list.Put()), context);
    Require(list);
    return list;
}

ComPtr<IXMLDOMNodeList> ChildNodes(IXMLDOMNode* node)
{
    RequireObject(node);
    ComPtr<IXMLDOMNodeList> list;
    Check(node->get_childNodes(list.Put()), node);
    Require(list);
    return list;
}

long Length(IXMLDOMNodeList* list)
{
    RequireObject(list);
    long length = 0;
    Check(list->get_length(&length), list);
    return length;
}

ComPtr<IXMLDOMNode> Item(IXMLDOMNodeList* list, long index)
{
    RequireObject(list);
    ComPtr<IXMLDOMNode> node;
    Check(list->get_item(index, node.Put()), list);
    return node;
}

ComPtr<IXMLDOMNode> NextNode(IXMLDOMNodeList* list)
{
    RequireObject(list);
    ComPtr<IXMLDOMNode> node;
    Check(list->nextNode(node.Put()), list);
    return node;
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

DOMNodeType NodeType(IXMLDOMNode* node)
{
    RequireObject(node);
    DOMNodeType type = NODE_INVALID;
    Check(node->get_nodeType(&type), node);
    return type;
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

UniqueBstr AttributeText(IXMLDOMElement* element, const wchar_t* name)
{
    return AttributeText(element, Name(name));
}

bool HasAttribute(IXMLDOMElement* element, const Name& name)
{
    return static_cast<bool>(AttributeNode(element, name));
}
} // namespace Xml
