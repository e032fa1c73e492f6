#pragma once

// What Explorer hands a context-menu handler for a selection: the shell's own
// data object for the files (CF_HDROP among its formats), and the folder
// that holds them.

#include "platform/Raii.h"

#include <objidl.h>
#include <shlobj.h>

#include <string>
#include <vector>

class ShellSelection
{
  public:
    // All paths must lie in one folder, as in an Explorer window, each a full
    // file-system path that the shell parses as that very path
    // (tools/SelectedPaths.h). On failure Data() is null and Error() says why.
    explicit ShellSelection(const std::vector<std::wstring>& paths);
    ShellSelection(const ShellSelection&) = delete;
    ShellSelection& operator=(const ShellSelection&) = delete;

    IDataObject* Data() const { return data.Get(); }
    // The folder's own item list, as Explorer passes it to Initialize.
    PCIDLIST_ABSOLUTE Folder() const { return folder.Get(); }
    const std::wstring& Error() const { return error; }

  private:
    ComPtr<IDataObject> data;
    UniquePidl folder;
    std::wstring error;
};
