#include "support/LoadedServer.h"

#include "identifiers/Identifiers.h"
#include "support/ShellSelection.h"
#include "support/TestPaths.h"

#include <utility>

namespace
{
// The pointer type is deduced from the variable to fill. A missing export leaves it null, which
// Loaded then reports.
template <typename Function> void Find(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
} // namespace

LoadedServer::LoadedServer(const std::wstring& dllPath)
    : path(dllPath), module(LoadLibraryW(dllPath.c_str()))
{
    // After a failed load the pointers keep their null defaults, so the export wrappers answer
    // E_UNEXPECTED.
    if (!module)
        return;
    Find(module.Get(), "DllGetClassObject", getClassObject);
    Find(module.Get(), "DllCanUnloadNow", canUnloadNow);
    Find(module.Get(), "DllRegisterServer", registerServer);
    Find(module.Get(), "DllUnregisterServer", unregisterServer);
    Find(module.Get(), "DllInstall", install);
}

std::wstring LoadedServer::BuiltPath()
{
    return BinDir() + ServerDllFileName;
}

bool LoadedServer::Loaded() const
{
    // One missing export makes this false, although the wrappers of the others would still work.
    return module && getClassObject != nullptr && canUnloadNow != nullptr &&
           registerServer != nullptr && unregisterServer != nullptr && install != nullptr;
}

HRESULT LoadedServer::GetClassObject(REFCLSID clsid, REFIID iid, void** out) const
{
    return module && getClassObject != nullptr ? getClassObject(clsid, iid, out) : E_UNEXPECTED;
}

HRESULT LoadedServer::CanUnloadNow() const
{
    return module && canUnloadNow != nullptr ? canUnloadNow() : E_UNEXPECTED;
}

HRESULT LoadedServer::Register() const
{
    return module && registerServer != nullptr ? registerServer() : E_UNEXPECTED;
}

HRESULT LoadedServer::Unregister() const
{
    return module && unregisterServer != nullptr ? unregisterServer() : E_UNEXPECTED;
}

HRESULT LoadedServer::Install(BOOL installFunction, const wchar_t* commandLine) const
{
    return module && install != nullptr ? install(installFunction, commandLine) : E_UNEXPECTED;
}

ComPtr<IClassFactory> LoadedServer::Factory() const
{
    ComPtr<IClassFactory> factory;
    if (FAILED(GetClassObject(CLSID_LumoDesktopIntegration, IID_IClassFactory, factory.PutVoid())))
        return nullptr;
    return factory;
}

ComPtr<IContextMenu> LoadedServer::NewHandler() const
{
    // The factory reference is dropped on return, so only the handler itself is left with the
    // caller.
    ComPtr<IClassFactory> factory = Factory();
    if (!factory)
        return nullptr;
    ComPtr<IContextMenu> handler;
    if (FAILED(factory->CreateInstance(nullptr, IID_IContextMenu, handler.PutVoid())))
        return nullptr;
    return handler;
}

ComPtr<IContextMenu> LoadedServer::NewHandlerFor(IDataObject* selection) const
{
    return Initialized(NewHandler(), selection);
}

ComPtr<IContextMenu> LoadedServer::NewHandlerFor(const std::vector<std::wstring>& paths) const
{
    // This local holds the data object until the call below returns, so the raw pointer stays
    // valid throughout. A selection that could not be made arrives as null and gives a null
    // handler.
    const ComPtr<IDataObject> selection = ShellSelection(paths);
    return NewHandlerFor(selection.Get());
}

ComPtr<IContextMenu> LoadedServer::Initialized(ComPtr<IContextMenu> handler, IDataObject* selection)
{
    if (!handler || selection == nullptr)
        return nullptr;
    ComPtr<IShellExtInit> init;
    // IShellExtInit is asked for on the handler object itself, so initialising it prepares the
    // IContextMenu that is returned. The two nulls stand for no folder and no registry key.
    if (FAILED(handler.As(IID_IShellExtInit, init)) ||
        FAILED(init->Initialize(nullptr, selection, nullptr)))
        return nullptr;
    return handler;
}

void LoadedServer::Unload()
{
    // Once the module is released its code may be unmapped, so the pointers into it are cleared as
    // well. Later calls to the wrappers then return E_UNEXPECTED instead of jumping into freed
    // memory.
    module.Reset();
    getClassObject = nullptr;
    canUnloadNow = nullptr;
    registerServer = nullptr;
    unregisterServer = nullptr;
    install = nullptr;
}
