#pragma once

// The handler's InprocServer32 registration in the prefix's real
// HKEY_CLASSES_ROOT, as the companion locator reads it. Whatever was
// registered before is put back when the object goes.

#include <windows.h>

#include <string>
#include <vector>

class ModuleRegistration
{
  public:
    ModuleRegistration();
    ~ModuleRegistration();
    ModuleRegistration(const ModuleRegistration&) = delete;
    ModuleRegistration& operator=(const ModuleRegistration&) = delete;

    // Writes the key's default value exactly as given.
    void SetValue(DWORD type, const std::vector<BYTE>& data);
    // A REG_SZ value with its terminating zero.
    void SetPath(const std::wstring& modulePath);
    // Keeps the key but removes its default value.
    void RemoveValue();
    void RemoveKey();

  private:
    bool clsidKeyExisted = false;
    bool serverKeyExisted = false;
    bool valueExisted = false;
    DWORD savedType = 0;
    std::vector<BYTE> savedData;
};

// The bytes of a text, without a terminating zero.
std::vector<BYTE> TextBytes(const std::wstring& text);
