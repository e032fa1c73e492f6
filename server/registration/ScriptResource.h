#pragma once

#include <windows.h>

#include <string>

// Reads the "REGISTRY" resource resourceId of the module file at modulePath,
// which is loaded as a data file for the purpose, and converts it to wide text
// with the thread's ANSI code page. The text ends at the end of the resource
// or at its first zero byte. Throws std::bad_alloc when memory runs out.
HRESULT LoadScriptResource(const wchar_t* modulePath, UINT resourceId, std::wstring& text);
