// The DOM's queries and child lists, and attribute reads by a name made for
// the one call. The handler finds its nodes by walking and makes its names
// once, so nothing of this file goes into the DLL; the tools, tests and
// benchmarks use it.

#include "platform/XmlCalls.h"
#include "platform/XmlDocument.h"

namespace Xml
{
using namespace calls;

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

UniqueBstr AttributeText(IXMLDOMElement* element, const wchar_t* name)
{
    RequireObject(element);
    UniqueBstr attributeName = ArgumentText(name);
    ComPtr<IXMLDOMAttribute> attribute;
    Check(element->getAttributeNode(attributeName.Get(), attribute.Put()), element);
    return Text(Require(attribute));
}
} // namespace Xml
