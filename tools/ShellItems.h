#pragma once

// What Explorer hands a packaged command for a selection: the shell's item
// array. One file gives the array of one shell item, several files (in one
// folder, as in an Explorer window) the array made from their folder and
// their item lists; a name the shell parses but has no file for (a virtual
// folder such as "::{...}") gives an item without a file-system path.

#include "platform/Raii.h"

#include <shobjidl.h>

#include <string>
#include <vector>

// Null on failure, with error saying why.
ComPtr<IShellItemArray> ShellItems(const std::vector<std::wstring>& names, std::wstring& error);
