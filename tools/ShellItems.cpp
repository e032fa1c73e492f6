/*
 * Turns names into absolute item lists through the shell's parser and makes an item array from
 * them. The first name that fails to parse ends the work with a null result. One item and several
 * items take different shell calls, and only the second way needs a common parent folder. Callers
 * test the returned pointer; error holds the reason.
 */
#include "tools/ShellItems.h"

#include <shlobj.h>

#include <cwchar>
#include <utility>

namespace
{
std::wstring HresultText(HRESULT hr)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
} // namespace

ComPtr<IShellItemArray> ShellItems(const std::vector<std::wstring>& names, std::wstring& error)
{
    error.clear();
    if (names.empty())
    {
        error = L"no items";
        return nullptr;
    }
    // Owns the item lists until the function returns; the child pointers collected below point
    // into them.
    std::vector<UniquePidl> absolute;
    for (const std::wstring& name : names)
    {
        UniquePidl item;
        const HRESULT hr = SHParseDisplayName(name.c_str(), nullptr, item.Put(), 0, nullptr);
        if (FAILED(hr))
        {
            error = L"the shell does not know " + name + L" (" + HresultText(hr) + L")";
            return nullptr;
        }
        absolute.push_back(std::move(item));
    }

    ComPtr<IShellItemArray> items;
    if (absolute.size() == 1)
    {
        ComPtr<IShellItem> item;
        HRESULT hr = SHCreateItemFromIDList(absolute.front().Get(), IID_IShellItem, item.PutVoid());
        if (SUCCEEDED(hr))
            hr = SHCreateShellItemArrayFromShellItem(item.Get(), IID_IShellItemArray,
                                                     items.PutVoid());
        if (FAILED(hr))
            error = L"the shell gives no item array for " + names.front() + L" (" +
                    HresultText(hr) + L")";
        return items;
    }

    // ILRemoveLastID shortens a list in place, so it works on a clone and leaves the full list
    // whole for ILFindLastID.
    const UniquePidl folder(ILClone(absolute.front().Get()));
    ILRemoveLastID(folder.Get());
    std::vector<PCUITEMID_CHILD> children;
    for (const UniquePidl& item : absolute)
    {
        const UniquePidl parent(ILClone(item.Get()));
        ILRemoveLastID(parent.Get());
        if (!ILIsEqual(parent.Get(), folder.Get()))
        {
            error = L"the items must lie in one folder, as in an Explorer window";
            return nullptr;
        }
        // Not a copy but a pointer to the last part of the item's own list, which is the item
        // relative to its folder.
        children.push_back(ILFindLastID(item.Get()));
    }
    const HRESULT hr = SHCreateShellItemArray(
        folder.Get(), nullptr, static_cast<UINT>(children.size()), children.data(), items.Put());
    if (FAILED(hr))
        error = L"the shell gives no item array for the selection (" + HresultText(hr) + L")";
    return items;
}
