#pragma once

// How the XML adapters (XmlDocument.cpp, XmlQueries.cpp) make their DOM
// calls: argument texts, the check of each call's result with the interface
// it went through, and the test for a missing object. Not for use outside
// the adapters.

#include "platform/Raii.h"
#include "platform/XmlError.h"

#include <windows.h>
#include <msxml2.h>

namespace Xml
{
namespace calls
{
// A DOM argument text; E_OUTOFMEMORY when it cannot be allocated.
inline UniqueBstr ArgumentText(const wchar_t* text)
{
    UniqueBstr copy(SysAllocString(text));
    if (!copy)
        throw XmlError(E_OUTOFMEMORY);
    return copy;
}

// The interface each call goes through, for its error object.
inline const IID& InterfaceOf(IXMLDOMDocument2*)
{
    return IID_IXMLDOMDocument2;
}
inline const IID& InterfaceOf(IXMLDOMElement*)
{
    return IID_IXMLDOMElement;
}
inline const IID& InterfaceOf(IXMLDOMNode*)
{
    return IID_IXMLDOMNode;
}
inline const IID& InterfaceOf(IXMLDOMNodeList*)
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
} // namespace calls
} // namespace Xml
