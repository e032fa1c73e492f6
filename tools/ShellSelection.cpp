#include "tools/ShellSelection.h"

#include <cwchar>

namespace
{
std::wstring HresultText(HRESULT hr)
{
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
} // namespace

ShellSelection::ShellSelection(const std::vector<std::wstring>& paths)
{
    std::vector<PIDLIST_ABSOLUTE> absolute;
    std::vector<PCUITEMID_CHILD> children;
    for (const std::wstring& path : paths)
    {
        PIDLIST_ABSOLUTE item = nullptr;
        HRESULT hr = SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr);
        if (FAILED(hr))
        {
            error_ = L"the shell does not know " + path + L" (" + HresultText(hr) + L")";
            break;
        }
        absolute.push_back(item);
        children.push_back(ILFindLastID(item));
    }
    if (error_.empty() && !absolute.empty())
    {
        folder_ = ILClone(absolute.front());
        ILRemoveLastID(folder_);
        for (PIDLIST_ABSOLUTE item : absolute)
        {
            PIDLIST_ABSOLUTE parent = ILClone(item);
            ILRemoveLastID(parent);
            const bool sameFolder = ILIsEqual(parent, folder_);
            ILFree(parent);
            if (!sameFolder)
                error_ = L"the files must lie in one folder, as in an Explorer window";
        }
    }
    if (error_.empty() && !absolute.empty())
    {
        ComPtr<IShellFolder> folder;
        HRESULT hr = SHBindToParent(absolute.front(), IID_IShellFolder, folder.PutVoid(), nullptr);
        if (SUCCEEDED(hr))
            hr = folder->GetUIObjectOf(nullptr, static_cast<UINT>(children.size()), children.data(),
                                       IID_IDataObject, nullptr, data_.PutVoid());
        if (FAILED(hr))
            error_ = L"the shell gives no data object for the selection (" + HresultText(hr) + L")";
    }
    for (PIDLIST_ABSOLUTE item : absolute)
        ILFree(item);
}

ShellSelection::~ShellSelection()
{
    if (folder_ != nullptr)
        ILFree(folder_);
}
