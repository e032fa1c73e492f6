#pragma once

// The Windows 11 command's class for the stand-in's own process. Windows
// serves the command from the package's COM surrogate, under the package's
// identity, which no program outside the package can ask for (and Wine
// cannot host): the stand-in takes the command's class object from the DLL
// the classic handler is registered with (HKEY_CLASSES_ROOT\CLSID\{classic
// class}\InprocServer32, loaded by COM as for the classic menu) and
// registers it with CoRegisterClassObject for this process alone, so that
// CoCreateInstance of the command finds it as it finds a registered class.
// Nothing is written to the registry. The registration is revoked when this
// goes, before COM is asked to unload the DLL.

#include "platform/Raii.h"

#include <string>

class ProcessCommandClass
{
  public:
    ProcessCommandClass();
    ~ProcessCommandClass();
    ProcessCommandClass(const ProcessCommandClass&) = delete;
    ProcessCommandClass& operator=(const ProcessCommandClass&) = delete;

    bool Registered() const { return cookie != 0; }
    // The DLL the class object came from, once registered.
    const std::wstring& Dll() const { return dll; }
    // Why it is not registered, with what to register to make it so.
    const std::wstring& Problem() const { return problem; }

  private:
    ComPtr<IClassFactory> factory;
    DWORD cookie = 0;
    std::wstring dll;
    std::wstring problem;
};
