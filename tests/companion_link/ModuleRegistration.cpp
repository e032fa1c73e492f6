/*
 * Swaps the handler's server registration for a test and undoes the change afterwards. The
 * constructor records which keys existed and the default value's type and raw bytes; the
 * destructor picks the matching undo from those flags. In between, SetValue and SetPath go through
 * CreateServerKey, so they also work once the key has been removed.
 */
#include "ModuleRegistration.h"

#include "platform/Raii.h"
#include "support/HandlerRegistration.h"

#include <gtest/gtest.h>

namespace
{
UniqueKey CreateServerKey()
{
    UniqueKey key;
    // EXPECT rather than ASSERT: a failing ASSERT does a bare return, which a function returning a
    // key cannot contain.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    return key;
}
} // namespace

std::vector<BYTE> TextBytes(const std::wstring& text)
{
    const BYTE* first = reinterpret_cast<const BYTE*>(text.data());
    return std::vector<BYTE>(first, first + text.size() * sizeof(wchar_t));
}

ModuleRegistration::ModuleRegistration()
{
    UniqueKey clsidKey;
    clsidKeyExisted = RegOpenKeyExW(HKEY_CLASSES_ROOT, HandlerClassKey().c_str(), 0, KEY_READ,
                                    clsidKey.Put()) == ERROR_SUCCESS;
    UniqueKey serverKey;
    serverKeyExisted = RegOpenKeyExW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str(), 0, KEY_READ,
                                     serverKey.Put()) == ERROR_SUCCESS;
    if (!serverKeyExisted)
        return;
    DWORD bytes = 0;
    // This first call fetches only the type and the size, so that savedData can be sized for the
    // second. If it fails, valueExisted stays false and the destructor removes whatever default
    // value a test has written.
    if (RegQueryValueExW(serverKey.Get(), L"", nullptr, &savedType, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return;
    savedData.resize(bytes);
    valueExisted = RegQueryValueExW(serverKey.Get(), L"", nullptr, &savedType, savedData.data(),
                                    &bytes) == ERROR_SUCCESS;
}

ModuleRegistration::~ModuleRegistration()
{
    // With no class key beforehand, everything under it is the test's own, so the whole tree goes
    // and the finer cases below don't apply.
    if (!clsidKeyExisted)
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, HandlerClassKey().c_str());
        return;
    }
    if (!serverKeyExisted)
        RemoveKey();
    else if (valueExisted)
        SetValue(savedType, savedData);
    else
        RemoveValue();
}

void ModuleRegistration::SetValue(DWORD type, const std::vector<BYTE>& data)
{
    UniqueKey key = CreateServerKey();
    ASSERT_EQ(RegSetValueExW(key.Get(), L"", 0, type, data.empty() ? nullptr : data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

void ModuleRegistration::SetPath(const std::wstring& modulePath)
{
    SetValue(REG_SZ, TextBytes(modulePath + L'\0'));
}

void ModuleRegistration::RemoveValue()
{
    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str(), 0, KEY_SET_VALUE, key.Put()) ==
        ERROR_SUCCESS)
        RegDeleteValueW(key.Get(), L"");
}

void ModuleRegistration::RemoveKey()
{
    RegDeleteTreeW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str());
}
