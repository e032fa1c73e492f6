/*
 * Registers or unregisters the type library that belongs to a module. Both entry points load it
 * through LoadModuleTypeLibrary, then call the per-user OLE Automation function if it was asked
 * for and found, and the machine-wide one otherwise. Their bodies run inside HresultBoundary,
 * because the functions are noexcept while the string work can throw.
 */
#include "server/registration/TypeLibraryRegistration.h"

#include "platform/HresultBoundary.h"
#include "platform/Raii.h"
#include "server/registration/ModulePath.h"

#include <oleauto.h>

#include <string>

namespace
{
using RegisterForUserFunction = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using UnregisterForUserFunction = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

// The per-user functions are missing from older systems, so they are found at
// run time in the library that is already loaded for LoadTypeLib.
template <typename Function> Function LookUpOleAutomation(const char* name)
{
    HMODULE oleaut = GetModuleHandleW(L"OLEAUT32.DLL");
    // Null here, or for a name the library does not export, sends the callers to the machine-wide
    // function.
    if (oleaut == nullptr)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(oleaut, name)));
}

HRESULT LoadModuleTypeLibrary(HMODULE module, ComPtr<ITypeLib>& library, std::wstring& path)
{
    HRESULT hr = GetModulePath(module, path);
    if (FAILED(hr))
        return hr;
    hr = LoadTypeLib(path.c_str(), library.Put());
    if (FAILED(hr))
    {
        // Overwriting path matters to registration, which records it: it must name the file the
        // library was really loaded from.
        path = TypeLibraryFilePath(path);
        hr = LoadTypeLib(path.c_str(), library.Put());
    }
    return hr;
}
} // namespace

HRESULT RegisterModuleTypeLibrary(HMODULE module, bool perUser) noexcept
{
    return HresultBoundary([&] {
        ComPtr<ITypeLib> library;
        std::wstring path;
        HRESULT hr = LoadModuleTypeLibrary(module, library, path);
        if (FAILED(hr))
            return hr;
        UniqueBstr helpFile;
        std::wstring helpDirectory;
        // Index -1 asks about the library itself rather than one of its types. A failure or an
        // empty help file is not fatal; registration then goes on without a help directory.
        if (SUCCEEDED(library->GetDocumentation(-1, nullptr, nullptr, nullptr, helpFile.Put())) &&
            helpFile.Length() != 0)
            helpDirectory = HelpDirectoryOf(helpFile.Text());
        OLECHAR* helpDirectoryArgument = helpDirectory.empty() ? nullptr : helpDirectory.data();

        RegisterForUserFunction registerForUser =
            perUser ? LookUpOleAutomation<RegisterForUserFunction>("RegisterTypeLibForUser")
                    : nullptr;
        if (registerForUser != nullptr)
            return registerForUser(library.Get(), path.data(), helpDirectoryArgument);
        return RegisterTypeLib(library.Get(), path.data(), helpDirectoryArgument);
    });
}

HRESULT UnregisterModuleTypeLibrary(HMODULE module, bool perUser) noexcept
{
    return HresultBoundary([&] {
        ComPtr<ITypeLib> library;
        std::wstring path;
        HRESULT hr = LoadModuleTypeLibrary(module, library, path);
        if (FAILED(hr))
            return hr;
        TLIBATTR* attributes = nullptr;
        hr = library->GetLibAttr(&attributes);
        if (FAILED(hr))
            return hr;
        // The structure belongs to the library and has to be handed back, so its values are copied
        // first; they are still needed for the call below.
        const TLIBATTR copy = *attributes;
        library->ReleaseTLibAttr(attributes);

        UnregisterForUserFunction unregisterForUser =
            perUser ? LookUpOleAutomation<UnregisterForUserFunction>("UnRegisterTypeLibForUser")
                    : nullptr;
        if (unregisterForUser != nullptr)
            return unregisterForUser(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid,
                                     copy.syskind);
        return UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid,
                                 copy.syskind);
    });
}
