#pragma once

// The registry operations registration is built from, each returning a
// system error code (ERROR_SUCCESS on success).

#include <windows.h>

#include <string>

// Deletes the subkey name of parent, which must have no subkeys of its own.
// Uses RegDeleteKeyExW where the system has it (looked up once), RegDeleteKeyW
// otherwise.
LONG DeleteRegistryKey(HKEY parent, const wchar_t* name);

// Deletes the subkey name of parent with everything under it. A key that is
// not there is no error.
LONG DeleteRegistryTree(HKEY parent, const wchar_t* name);

// Whether key has at least one subkey. On failure, answers true so that a key
// whose contents are unknown is never deleted.
bool HasSubkeys(HKEY key);

// Sets a REG_SZ value; a null or empty name sets the default value.
LONG SetStringValue(HKEY key, const wchar_t* name, const std::wstring& text);
