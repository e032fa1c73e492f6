#pragma once

// The DLL loaded the way a host loads it, with the exports a host calls
// looked up once. Every test, robustness run and benchmark that drives the
// DLL directly (not through COM's activation) holds it through this.

#include "platform/Raii.h"

#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <vector>

class LoadedServer
{
  public:
    // Loads the module at path; Loaded() says whether every export is there.
    explicit LoadedServer(const std::wstring& path);
    LoadedServer(const LoadedServer&) = delete;
    LoadedServer& operator=(const LoadedServer&) = delete;

    // The built DLL in the test programs' folder.
    static std::wstring BuiltPath();

    bool Loaded() const;
    const std::wstring& Path() const { return path; }
    HMODULE Module() const { return module.Get(); }

    // The exports; E_UNEXPECTED once the module is no longer held.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const;
    HRESULT CanUnloadNow() const;
    HRESULT Register() const;
    HRESULT Unregister() const;
    HRESULT Install(BOOL install, const wchar_t* commandLine) const;

    // The handler's class factory, released again by the caller as a host
    // does; null when DllGetClassObject fails.
    ComPtr<IClassFactory> Factory() const;
    // A new handler from the class factory, not yet initialised; null if a
    // step fails.
    ComPtr<IContextMenu> NewHandler() const;
    // A new handler initialised with selection, or with the shell's own data
    // object for paths, as Explorer hands it over; null if a step fails.
    ComPtr<IContextMenu> NewHandlerFor(IDataObject* selection) const;
    ComPtr<IContextMenu> NewHandlerFor(const std::vector<std::wstring>& paths) const;
    // Initialises handler with selection as Explorer does; handler, or null
    // if either is missing or Initialize fails.
    static ComPtr<IContextMenu> Initialized(ComPtr<IContextMenu> handler, IDataObject* selection);

    // Lets go of the module now, for tests that unload on purpose (and then
    // watch the module leave the process).
    void Unload();

  private:
    using NoArgumentExport = HRESULT(STDAPICALLTYPE*)();

    std::wstring path;
    UniqueLibrary module;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    NoArgumentExport canUnloadNow = nullptr;
    NoArgumentExport registerServer = nullptr;
    NoArgumentExport unregisterServer = nullptr;
    HRESULT(STDAPICALLTYPE* install)(BOOL, LPCWSTR) = nullptr;
};
