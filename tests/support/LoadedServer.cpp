#include "support/LoadedServer.h"

#include "identifiers/Identifiers.h"
#include "support/ShellSelection.h"
#include "support/TestPaths.h"

#include <utility>

namespace
{
template <typename Function> void Find(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
} // namespace

LoadedServer::LoadedServer(const std::wstring& path)
    : path_(path), module_(LoadLibraryW(path.c_str()))
{
    if (!module_)
        return;
    Find(module_.Get(), "DllGetClassObject", getClassObject_);
    Find(module_.Get(), "DllCanUnloadNow", canUnloadNow_);
    Find(module_.Get(), "DllRegisterServer", register_);
    Find(module_.Get(), "DllUnregisterServer", unregister_);
    Find(module_.Get(), "DllInstall", install_);
}

std::wstring LoadedServer::BuiltPath()
{
    return BinDir() + L"RiVudezer.dll";
}

bool LoadedServer::Loaded() const
{
    return module_ && getClassObject_ != nullptr && canUnloadNow_ != nullptr &&
           register_ != nullptr && unregister_ != nullptr && install_ != nullptr;
}

HRESULT LoadedServer::GetClassObject(REFCLSID clsid, REFIID iid, void** out) const
{
    return module_ && getClassObject_ != nullptr ? getClassObject_(clsid, iid, out) : E_UNEXPECTED;
}

HRESULT LoadedServer::CanUnloadNow() const
{
    return module_ && canUnloadNow_ != nullptr ? canUnloadNow_() : E_UNEXPECTED;
}

HRESULT LoadedServer::Register() const
{
    return module_ && register_ != nullptr ? register_() : E_UNEXPECTED;
}

HRESULT LoadedServer::Unregister() const
{
    return module_ && unregister_ != nullptr ? unregister_() : E_UNEXPECTED;
}

HRESULT LoadedServer::Install(BOOL install, const wchar_t* commandLine) const
{
    return module_ && install_ != nullptr ? install_(install, commandLine) : E_UNEXPECTED;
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
    const ComPtr<IDataObject> selection = ShellSelection(paths);
    return NewHandlerFor(selection.Get());
}

ComPtr<IContextMenu> LoadedServer::Initialized(ComPtr<IContextMenu> handler, IDataObject* selection)
{
    if (!handler || selection == nullptr)
        return nullptr;
    ComPtr<IShellExtInit> init;
    if (FAILED(handler.As(IID_IShellExtInit, init)) ||
        FAILED(init->Initialize(nullptr, selection, nullptr)))
        return nullptr;
    return handler;
}

void LoadedServer::Unload()
{
    module_.Reset();
    getClassObject_ = nullptr;
    canUnloadNow_ = nullptr;
    register_ = nullptr;
    unregister_ = nullptr;
    install_ = nullptr;
}
