#include "tools/ShellSelection.h"

#include "tools/ConsoleText.h"
#include "tools/SelectedPaths.h"

#include <utility>

ShellSelection::ShellSelection(const std::vector<std::wstring>& paths)
{
    std::vector<UniquePidl> absolute;
    std::vector<PCUITEMID_CHILD> children;
    for (const std::wstring& path : paths)
    {
        UniquePidl item = ParseFilePath(path, error);
        if (!item)
            break;
        children.push_back(ILFindLastID(item.Get()));
        absolute.push_back(std::move(item));
    }
    if (error.empty() && !absolute.empty())
    {
        folder.Reset(ILClone(absolute.front().Get()));
        ILRemoveLastID(folder.Get());
        for (const UniquePidl& item : absolute)
        {
            const UniquePidl parent(ILClone(item.Get()));
            ILRemoveLastID(parent.Get());
            if (!ILIsEqual(parent.Get(), folder.Get()))
                error = L"the files must lie in one folder, as in an Explorer window";
        }
    }
    if (error.empty() && !absolute.empty())
    {
        ComPtr<IShellFolder> parentFolder;
        HRESULT hr = SHBindToParent(absolute.front().Get(), IID_IShellFolder,
                                    parentFolder.PutVoid(), nullptr);
        if (SUCCEEDED(hr))
            hr = parentFolder->GetUIObjectOf(nullptr, static_cast<UINT>(children.size()),
                                             children.data(), IID_IDataObject, nullptr,
                                             data.PutVoid());
        if (FAILED(hr))
            error = L"the shell gives no data object for the selection (" + HresultText(hr) + L")";
    }
}
