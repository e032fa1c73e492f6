/*
 * Carries out registry scripts. Run expands the replacements, parses the result into a tree of
 * keys and checks the root names, and only then opens the root key and walks the tree.
 * Replacements therefore have to be added before a script is run. Registering goes from parent to
 * child and gives up at the first failure, while unregistering goes from child to parent, carries
 * on past failures and remembers the first one.
 */
#include "server/registration/Registrar.h"

#include "platform/HresultBoundary.h"
#include "platform/Raii.h"
#include "server/registration/RegistryKeys.h"
#include "server/registration/RegistryScript.h"
#include "server/registration/ScriptResource.h"

#include <vector>

namespace
{
// ERROR_SUCCESS becomes S_OK, and a system error goes into the low 16 bits: ERROR_ACCESS_DENIED
// (5) gives 0x80070005.
HRESULT FromStatus(LONG status)
{
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
}

// The comparison is ordinal and ignores case, so "hkcr" matches too and the thread's locale has no
// say in it.
bool NamesClassesRoot(const std::wstring& name)
{
    return CompareStringOrdinal(name.c_str(), -1, L"HKCR", -1, TRUE) == CSTR_EQUAL ||
           CompareStringOrdinal(name.c_str(), -1, L"HKEY_CLASSES_ROOT", -1, TRUE) == CSTR_EQUAL;
}

// Works depth first, because each subkey is created through its parent's open handle. It undoes
// nothing itself on failure; RegisterKeys does that for the whole list of keys.
HRESULT RegisterKey(HKEY parent, const ScriptKey& entry)
{
    LONG status = ERROR_SUCCESS;
    if (entry.removal == KeyRemoval::ForceRemove)
    {
        status = DeleteRegistryTree(parent, entry.name.c_str());
        if (status != ERROR_SUCCESS)
            return FromStatus(status);
    }
    UniqueKey key;
    status = RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr);
    if (status != ERROR_SUCCESS)
        return FromStatus(status);
    if (entry.hasDefault)
    {
        status = SetStringValue(key.Get(), nullptr, entry.defaultText);
        if (status != ERROR_SUCCESS)
            return FromStatus(status);
    }
    for (const ScriptValue& value : entry.values)
    {
        status = SetStringValue(key.Get(), value.name.c_str(), value.text);
        if (status != ERROR_SUCCESS)
            return FromStatus(status);
    }
    for (const ScriptKey& subkey : entry.subkeys)
    {
        HRESULT hr = RegisterKey(key.Get(), subkey);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Deletes the listed values, then handles the subkeys, and only then decides about the key itself.
// A failure is noted in first and the work goes on, so that one stubborn entry does not keep its
// siblings in the registry.
HRESULT UnregisterKey(HKEY parent, const ScriptKey& entry)
{
    UniqueKey key;
    LONG status = RegOpenKeyExW(parent, entry.name.c_str(), 0, KEY_READ | KEY_WRITE, key.Put());
    // When the key is missing, nothing the script lists beneath it can exist either, so the whole
    // branch counts as done.
    if (status == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (status != ERROR_SUCCESS)
        return FromStatus(status);
    HRESULT first = S_OK;
    for (const ScriptValue& value : entry.values)
    {
        status = RegDeleteValueW(key.Get(), value.name.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(first))
            first = FromStatus(status);
    }
    for (const ScriptKey& subkey : entry.subkeys)
    {
        HRESULT hr = UnregisterKey(key.Get(), subkey);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    // This check has to follow the loop over the subkeys, since it asks what is left after their
    // removal. If a script lists A with subkey B, and another program added C under A, B is
    // deleted but A stays because of C.
    if (entry.removal == KeyRemoval::NoRemove || HasSubkeys(key.Get()))
        return first;
    // Windows only marks a key as deleted while a handle to it is open, and its name stays in the
    // way until then, so our own handle is closed first.
    key.Reset();
    status = DeleteRegistryKey(parent, entry.name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(first))
        first = FromStatus(status);
    return first;
}

HRESULT UnregisterKeys(HKEY root, const std::vector<ScriptKey>& keys)
{
    HRESULT first = S_OK;
    for (const ScriptKey& entry : keys)
    {
        HRESULT hr = UnregisterKey(root, entry);
        if (FAILED(hr) && SUCCEEDED(first))
            first = hr;
    }
    return first;
}

// The undo goes through the full list, including the keys after the failed one; those not created
// yet are found missing and skipped. Its own result is dropped so that the caller sees why
// registering failed.
HRESULT RegisterKeys(HKEY root, const std::vector<ScriptKey>& keys)
{
    for (const ScriptKey& entry : keys)
    {
        HRESULT hr = RegisterKey(root, entry);
        if (FAILED(hr))
        {
            UnregisterKeys(root, keys);
            return hr;
        }
    }
    return S_OK;
}
} // namespace

HRESULT CRegistrar::AddReplacement(const wchar_t* name, const wchar_t* value) noexcept
{
    if (name == nullptr || value == nullptr)
        return E_INVALIDARG;
    return HresultBoundary([&] {
        replacements.Add(name, value);
        return S_OK;
    });
}

HRESULT CRegistrar::RunScript(const wchar_t* scriptText, ScriptAction action) noexcept
{
    if (scriptText == nullptr)
        return E_POINTER;
    // Run builds strings and vectors, which can throw, and an exception leaving a noexcept
    // function would end the process.
    return HresultBoundary([&] { return Run(scriptText, action); });
}

HRESULT CRegistrar::RunScriptResource(const wchar_t* modulePath, UINT resourceId,
                                      ScriptAction action) noexcept
{
    if (modulePath == nullptr)
        return E_POINTER;
    return HresultBoundary([&] {
        std::wstring scriptText;
        HRESULT hr = LoadScriptResource(modulePath, resourceId, scriptText);
        if (FAILED(hr))
            return hr;
        return Run(scriptText, action);
    });
}

HRESULT CRegistrar::Run(const std::wstring& scriptText, ScriptAction action) const
{
    std::wstring expanded;
    HRESULT hr = replacements.Expand(scriptText, expanded);
    if (FAILED(hr))
        return hr;
    std::vector<ScriptRoot> roots;
    hr = ParseRegistryScript(expanded, roots);
    if (FAILED(hr))
        return hr;
    // All root names are checked in a loop of their own, before the first write: a wrong name in
    // the second block must not leave the first one registered.
    for (const ScriptRoot& scriptRoot : roots)
    {
        if (!NamesClassesRoot(scriptRoot.name))
            return E_REGISTRY_SCRIPT_SYNTAX;
    }

    HRESULT first = S_OK;
    for (const ScriptRoot& scriptRoot : roots)
    {
        UniqueKey opened;
        HKEY rootKey = root.base;
        if (!root.subPath.empty())
        {
            // Registering creates the subkey if need be, whereas unregistering only opens it, so
            // that a removal never creates the key it was going to clean.
            LONG status = action == ScriptAction::Register
                              ? RegCreateKeyExW(root.base, root.subPath.c_str(), 0, nullptr,
                                                REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                                nullptr, opened.Put(), nullptr)
                              : RegOpenKeyExW(root.base, root.subPath.c_str(), 0,
                                              KEY_READ | KEY_WRITE, opened.Put());
            // Without the classes key there is nothing to remove, so this is no failure.
            if (status == ERROR_FILE_NOT_FOUND && action == ScriptAction::Unregister)
                continue;
            if (status != ERROR_SUCCESS)
            {
                if (action == ScriptAction::Register)
                    return FromStatus(status);
                if (SUCCEEDED(first))
                    first = FromStatus(status);
                continue;
            }
            rootKey = opened.Get();
        }
        if (action == ScriptAction::Register)
        {
            hr = RegisterKeys(rootKey, scriptRoot.keys);
            if (FAILED(hr))
                return hr;
        }
        else
        {
            hr = UnregisterKeys(rootKey, scriptRoot.keys);
            if (FAILED(hr) && SUCCEEDED(first))
                first = hr;
        }
    }
    return first;
}
