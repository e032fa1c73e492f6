#include "server/registration/ModuleRegistration.h"

#include "platform/HresultBoundary.h"
#include "platform/Raii.h"
#include "server/RiVudezerModule.h"
#include "server/registration/ModulePath.h"
#include "server/registration/Registrar.h"
#include "server/registration/TypeLibraryRegistration.h"

#include <atomic>
#include <string>

namespace
{
// Nothing turns it off again: a later DllRegisterServer in the same process
// keeps working per user.
std::atomic<bool> perUserRegistration{false};

// The scripts are ANSI text read through the thread's code page, so that it is
// the system's own while the module registers, whatever the caller's thread
// locale.
class SystemThreadLocale
{
  public:
    SystemThreadLocale() noexcept : saved(GetThreadLocale())
    {
        SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    }
    ~SystemThreadLocale() { SetThreadLocale(saved); }
    SystemThreadLocale(const SystemThreadLocale&) = delete;
    SystemThreadLocale& operator=(const SystemThreadLocale&) = delete;

  private:
    LCID saved;
};

// While it lives, and only when asked to, HKEY_CLASSES_ROOT stands for the
// current user's classes key in this process. The platform's registration
// functions write their keys through HKEY_CLASSES_ROOT, that is machine-wide,
// which a user without administrator rights may not do; mapped like this they
// write the user's classes instead. Some systems' per-user type library
// functions register machine-wide as well, so the type library steps run
// under the mapping too. The mapping holds for every thread of the process,
// so it is kept for one call at a time.
class UserClassesAsClassesRoot
{
  public:
    explicit UserClassesAsClassesRoot(bool map) noexcept
    {
        if (!map)
            return;
        UniqueKey classes;
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, classes.Put(), nullptr);
        // The mapping keeps a handle of its own.
        if (status == ERROR_SUCCESS)
            status = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes.Get());
        mapped = status == ERROR_SUCCESS;
        result = HRESULT_FROM_WIN32(status);
    }
    ~UserClassesAsClassesRoot()
    {
        if (mapped)
            RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    }
    UserClassesAsClassesRoot(const UserClassesAsClassesRoot&) = delete;
    UserClassesAsClassesRoot& operator=(const UserClassesAsClassesRoot&) = delete;

    HRESULT Result() const { return result; }

  private:
    bool mapped = false;
    HRESULT result = S_OK;
};

HRESULT UpdateTypeLibraryRegistration(HMODULE module, bool doRegister) noexcept
{
    const bool perUser = PerUserRegistrationEnabled();
    const UserClassesAsClassesRoot classes(perUser);
    if (FAILED(classes.Result()))
        return classes.Result();
    return doRegister ? RegisterModuleTypeLibrary(module, perUser)
                      : UnregisterModuleTypeLibrary(module, perUser);
}

const ScriptReplacement appIdReplacement{L"APPID", CRiVudezerModule::GetAppId()};

HMODULE ThisModule() noexcept
{
    return rvcom::_AtlBaseModule.GetModuleInstance();
}

// Every class in the map, in map order; stops at the first failure unless
// told to go on. None of the classes declares component categories, so there
// are none to register.
HRESULT UpdateClassRegistries(BOOL doRegister, bool stopAtFailure = true) noexcept
{
    HRESULT first = S_OK;
    for (rvcom::_ATL_OBJMAP_ENTRY* entry = rvcom::_AtlComModule.objectMapFirst;
         entry != rvcom::_AtlComModule.objectMapLast; ++entry)
    {
        if (entry->pfnUpdateRegistry == nullptr)
            continue;
        HRESULT hr = entry->pfnUpdateRegistry(doRegister);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
        if (FAILED(hr) && stopAtFailure)
            break;
    }
    return first;
}
} // namespace

void EnablePerUserRegistration() noexcept
{
    perUserRegistration = true;
}

bool PerUserRegistrationEnabled() noexcept
{
    return perUserRegistration;
}

HRESULT RunInRegistrationClasses(HRESULT (*step)()) noexcept
{
    const UserClassesAsClassesRoot classes(PerUserRegistrationEnabled());
    if (FAILED(classes.Result()))
        return classes.Result();
    return step();
}

HRESULT UpdateRegistryFromResource(UINT resourceId, bool doRegister, const ScriptReplacement* extra,
                                   size_t extraCount) noexcept
{
    return HresultBoundary([&] {
        CRegistrar registrar(PerUserRegistrationEnabled() ? ClassesRoot::PerUser()
                                                          : ClassesRoot::Machine());
        for (size_t i = 0; i < extraCount; ++i)
        {
            HRESULT hr = registrar.AddReplacement(extra[i].name, extra[i].value);
            if (FAILED(hr))
                return hr;
        }
        HRESULT hr = _AtlModule.AddCommonRGSReplacements(&registrar);
        if (FAILED(hr))
            return hr;
        std::wstring path;
        hr = GetModulePath(ThisModule(), path);
        if (FAILED(hr))
            return hr;
        // The path stands inside a quoted script text.
        const std::wstring escaped = DoubleSingleQuotes(path);
        hr = registrar.AddReplacement(L"Module", escaped.c_str());
        if (SUCCEEDED(hr))
            hr = registrar.AddReplacement(L"Module_Raw", escaped.c_str());
        if (FAILED(hr))
            return hr;
        return registrar.RunScriptResource(path.c_str(), resourceId,
                                           doRegister ? ScriptAction::Register
                                                      : ScriptAction::Unregister);
    });
}

HRESULT RegisterServerModule() noexcept
{
    SystemThreadLocale locale;
    HRESULT hr = UpdateRegistryFromResource(CRiVudezerModule::AppIdScriptResourceId, true,
                                            &appIdReplacement, 1);
    if (SUCCEEDED(hr))
        hr = UpdateClassRegistries(TRUE);
    if (SUCCEEDED(hr))
        hr = UpdateTypeLibraryRegistration(ThisModule(), true);
    return hr;
}

HRESULT UnregisterServerModule() noexcept
{
    SystemThreadLocale locale;
    HRESULT hr = UpdateClassRegistries(FALSE);
    if (SUCCEEDED(hr))
        hr = UpdateTypeLibraryRegistration(ThisModule(), false);
    if (SUCCEEDED(hr))
        hr = UpdateRegistryFromResource(CRiVudezerModule::AppIdScriptResourceId, false,
                                        &appIdReplacement, 1);
    return hr;
}

void UndoServerModuleRegistration() noexcept
{
    SystemThreadLocale locale;
    UpdateClassRegistries(FALSE, false);
    UpdateTypeLibraryRegistration(ThisModule(), false);
    UpdateRegistryFromResource(CRiVudezerModule::AppIdScriptResourceId, false, &appIdReplacement,
                               1);
}
