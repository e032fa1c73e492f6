#pragma once

#include "platform/Raii.h"

#include <objidl.h>

#include <string>
#include <vector>

// The shell's own data object for a selection of files in one folder, as
// Explorer hands it to a context-menu handler. Null if the shell cannot make
// one.
ComPtr<IDataObject> ShellSelection(const std::vector<std::wstring>& paths);
