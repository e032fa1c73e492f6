#pragma once

// Where the DOM documents come from: the MSXML 3 document class's own class
// object, held from the first document on, so that a document costs one
// CreateInstance instead of COM's whole class lookup (the registry, the
// server's class object, a new class factory) each time.
//
// The class object is held only where that gives the very object COM would:
// when the class is registered as msxml3.dll with the threading model
// "Both", COM creates it directly in whatever apartment asks, with no proxy
// between, and so does the held class object, from any thread. The module
// is loaded from the system directory and kept loaded by its own reference
// for as long as the class object is held, so no apartment ending and no
// CoFreeUnusedLibraries can take its code away. Anywhere else (another
// threading model or server, a module or export missing) every document is
// made through CoCreateInstance, as COM resolves the class.

#include <windows.h>

namespace Xml
{
// A new document object of CLSID_DOMDocument30 as IUnknown, through the held
// class object (taken on first use) or else CoCreateInstance with
// CLSCTX_ALL. Any thread, any apartment, several at once.
HRESULT CreateDocumentObject(IUnknown** object) noexcept;

// Gives the class object and the module back; the next document takes them
// again. For the module's unload query, once no object of the module is
// left: it waits for documents being created at that moment.
void ReleaseDocumentClass() noexcept;

// Whether documents currently come from the held class object (for tests
// and the benchmark).
bool IsDocumentClassHeld() noexcept;
} // namespace Xml
