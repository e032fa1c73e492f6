#pragma once

// Reading and preparing registry trees in tests.

#include <windows.h>

#include <string>
#include <vector>

// One line per key under base\path (the key itself excluded), sorted:
//   "Sub\Key"                 a key without a default value
//   "Sub\Key = text"          a key with a REG_SZ default value
//   "Sub\Key [name] = text"   a named REG_SZ value
// A value of another type is written as "... : type N". Empty when the key
// does not exist.
std::vector<std::wstring> DumpRegistryTree(HKEY base, const std::wstring& path);

// The same lines for each of the keys base\path\name, with name (which may
// hold backslashes) leading each line. Keys that do not exist give no line.
std::vector<std::wstring> DumpRegistryKeys(HKEY base, const std::wstring& path,
                                           const std::vector<std::wstring>& names);

// Whether base\path exists.
bool RegistryKeyExists(HKEY base, const std::wstring& path);

// Creates base\path (and its parents) and, when name is not null, sets a
// REG_SZ value on it (empty name: the default value).
void WriteRegistryString(HKEY base, const std::wstring& path, const wchar_t* name,
                         const std::wstring& text);

// Reads a REG_SZ value; empty when it is not there.
std::wstring ReadRegistryString(HKEY base, const std::wstring& path, const wchar_t* name);

// Deletes base\path with everything under it, if it exists.
void RemoveRegistryTree(HKEY base, const std::wstring& path);
