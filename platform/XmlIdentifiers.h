#pragma once

// The MSXML 3 identifiers that the platform's headers declare but no import
// library defines.

#include <windows.h>
#include <msxml2.h>

// CLSID_DOMDocument30 and IID_IXMLDOMDocument2 are declared by msxml2.h and
// defined in XmlIdentifiers.cpp.
