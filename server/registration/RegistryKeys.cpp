#include "server/registration/RegistryKeys.h"

#include "platform/Raii.h"

namespace
{
using DeleteKeyExFunction = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// RegDeleteKeyExW came with later systems than RegDeleteKeyW; a module that
// imported it directly would not load where it is missing.
DeleteKeyExFunction LookUpDeleteKeyEx()
{
    HMODULE advapi = GetModuleHandleW(L"Advapi32.dll");
    if (advapi == nullptr)
        return nullptr;
    FARPROC proc = GetProcAddress(advapi, "RegDeleteKeyExW");
    return reinterpret_cast<DeleteKeyExFunction>(reinterpret_cast<void*>(proc));
}
} // namespace

LONG DeleteRegistryKey(HKEY parent, const wchar_t* name)
{
    // Looked up on every call: the guard of a function-local static would
    // leave the threads library's record of the calling host thread behind
    // (see link/LinkState.cpp).
    const DeleteKeyExFunction deleteKeyEx = LookUpDeleteKeyEx();
    if (deleteKeyEx != nullptr)
        return deleteKeyEx(parent, name, 0, 0);
    return RegDeleteKeyW(parent, name);
}

LONG DeleteRegistryTree(HKEY parent, const wchar_t* name)
{
    UniqueKey key;
    LONG status = RegOpenKeyExW(parent, name, 0, KEY_READ | KEY_WRITE, key.Put());
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS)
        return status;
    while (true)
    {
        // Registry key names are at most 255 characters.
        wchar_t subkey[256];
        DWORD length = ARRAYSIZE(subkey);
        status = RegEnumKeyExW(key.Get(), 0, subkey, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return status;
        // Each pass removes subkey 0, so a failure must end the loop.
        status = DeleteRegistryTree(key.Get(), subkey);
        if (status != ERROR_SUCCESS)
            return status;
    }
    key.Reset();
    status = DeleteRegistryKey(parent, name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

bool HasSubkeys(HKEY key)
{
    DWORD subkeys = 0;
    LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    return status != ERROR_SUCCESS || subkeys != 0;
}

LONG SetStringValue(HKEY key, const wchar_t* name, const std::wstring& text)
{
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}
