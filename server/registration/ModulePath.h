#pragma once

#include <windows.h>

#include <string>

// What GetModuleFileNameW's 260-character buffer gives when the path does not
// fit: the code the safe-string functions report for a buffer that is too
// small.
inline constexpr HRESULT E_MODULE_PATH_TOO_LONG = static_cast<HRESULT>(0x8007007A);

// The full path of module, read into a buffer of MAX_PATH characters. A path
// that fills the buffer may have been cut short and gives
// E_MODULE_PATH_TOO_LONG; no path at all gives the system error. Throws
// std::bad_alloc.
HRESULT GetModulePath(HMODULE module, std::wstring& path);

// The text with every single quote doubled, as a quoted script text needs.
std::wstring DoubleSingleQuotes(const std::wstring& text);

// The path with its extension (from the last "." after the last "\") replaced
// by ".tlb", or ".tlb" appended when it has none.
std::wstring TypeLibraryFilePath(const std::wstring& path);

// The folder part of a help file path: up to and including its last "\", "/"
// or ":". Empty when it has none of them.
std::wstring HelpDirectoryOf(const std::wstring& helpFile);
