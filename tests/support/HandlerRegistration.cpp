/*
 * Writes and removes the registry entries through which COM finds two in-process classes. Each
 * class key is built from the class's identifier text, and the InprocServer32 key below it holds
 * the DLL path as its default value. Registering creates missing keys and overwrites the values it
 * sets.
 */
#include "support/HandlerRegistration.h"

#include "identifiers/Identifiers.h"
#include "platform/Raii.h"

namespace
{
bool SetStringValue(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The size is in bytes and includes the terminating zero: 3 units give (3 + 1) * 2 = 8 bytes.
    // A null name sets the key's default value.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}
} // namespace

std::wstring HandlerClassKey()
{
    return std::wstring(L"CLSID\\") + LumoDesktopIntegrationClsidText;
}

std::wstring HandlerServerKey()
{
    return HandlerClassKey() + L"\\InprocServer32";
}

bool RegisterHandlerAt(const std::wstring& dllPath, const wchar_t* threadingModel)
{
    UniqueKey key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str(), 0, nullptr, 0, KEY_WRITE,
                        nullptr, key.Put(), nullptr) != ERROR_SUCCESS ||
        !SetStringValue(key.Get(), nullptr, dllPath))
        return false;
    // With a null model, a ThreadingModel value left by an earlier registration stays in place.
    return threadingModel == nullptr ||
           SetStringValue(key.Get(), L"ThreadingModel", threadingModel);
}

std::wstring CommandClassKey()
{
    return std::wstring(L"CLSID\\") + LumoExplorerCommandClsidText;
}

bool RegisterCommandAt(const std::wstring& dllPath)
{
    UniqueKey key;
    return RegCreateKeyExW(HKEY_CLASSES_ROOT, (CommandClassKey() + L"\\InprocServer32").c_str(), 0,
                           nullptr, 0, KEY_WRITE, nullptr, key.Put(), nullptr) == ERROR_SUCCESS &&
           SetStringValue(key.Get(), nullptr, dllPath) &&
           SetStringValue(key.Get(), L"ThreadingModel", L"Apartment");
}

void UnregisterCommand()
{
    // RegDeleteKeyW refuses a key that has subkeys, so the inner key goes first.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (CommandClassKey() + L"\\InprocServer32").c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, CommandClassKey().c_str());
}
