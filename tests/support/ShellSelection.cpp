/*
 * Parses each path to an absolute item list and asks the first one's parent folder for a data
 * object over all of them; a failure at any step gives null.
 */
#include "support/ShellSelection.h"

#include <shlobj.h>

ComPtr<IDataObject> ShellSelection(const std::vector<std::wstring>& paths)
{
    std::vector<UniquePidl> absolute(paths.size());
    std::vector<PCUITEMID_CHILD> children;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        if (FAILED(SHParseDisplayName(paths[i].c_str(), nullptr, absolute[i].Put(), 0, nullptr)))
            return nullptr;
        // Points into absolute[i], which must therefore live until GetUIObjectOf returns.
        children.push_back(ILFindLastID(absolute[i].Get()));
    }
    if (children.empty())
        return nullptr;

    ComPtr<IShellFolder> folder;
    if (FAILED(SHBindToParent(absolute[0].Get(), IID_IShellFolder, folder.PutVoid(), nullptr)))
        return nullptr;
    ComPtr<IDataObject> data;
    if (FAILED(folder->GetUIObjectOf(nullptr, static_cast<UINT>(children.size()), children.data(),
                                     IID_IDataObject, nullptr, data.PutVoid())))
        return nullptr;
    return data;
}
