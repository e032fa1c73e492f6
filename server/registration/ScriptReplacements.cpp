/*
 * Expands the %NAME% marks of a registry script in one pass from left to right, looking each name
 * up in the list in the order of adding. Inserted values are not scanned again, so a percent sign
 * inside a value reaches the output unchanged.
 */
#include "server/registration/ScriptReplacements.h"

#include "server/registration/RegistryScript.h"

void ScriptReplacements::Add(std::wstring name, std::wstring value)
{
    entries.emplace_back(std::move(name), std::move(value));
}

const std::wstring* ScriptReplacements::Find(const wchar_t* name, size_t length) const
{
    for (const auto& [entryName, value] : entries)
    {
        if (CompareStringOrdinal(entryName.data(), static_cast<int>(entryName.size()), name,
                                 static_cast<int>(length), TRUE) == CSTR_EQUAL)
            return &value;
    }
    return nullptr;
}

HRESULT ScriptReplacements::Expand(const std::wstring& text, std::wstring& expanded) const
{
    expanded.clear();
    expanded.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        size_t open = text.find(L'%', i);
        if (open == std::wstring::npos)
        {
            expanded.append(text, i, std::wstring::npos);
            break;
        }
        expanded.append(text, i, open - i);
        // In "a%X%b" open is 1 and close is 3, so the name has 3 - 1 - 1 = 1 character and the
        // scan resumes at 4.
        size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos)
            return E_REGISTRY_SCRIPT_SYNTAX;
        if (close == open + 1)
        {
            expanded += L'%';
        }
        else
        {
            const std::wstring* value = Find(text.data() + open + 1, close - open - 1);
            if (value == nullptr)
                return E_REGISTRY_SCRIPT_SYNTAX;
            expanded += *value;
        }
        i = close + 1;
    }
    return S_OK;
}
