#pragma once

// What the DLL costs a host that loads it: its size on disk and the DLLs it
// makes the loader bring in.

#include <windows.h>

#include <string>
#include <vector>

struct Footprint
{
    unsigned long long fileBytes = 0;
    // No symbol table and no debugging sections left in the file.
    bool stripped = false;
    std::vector<std::string> imports;
    // Imports that are not DLLs of the system folder, or that are the
    // compiler's runtime DLLs, which a user's machine does not have.
    std::vector<std::string> foreignImports;
};

// Reads the loaded image's headers and import table; path is its file.
Footprint MeasureFootprint(HMODULE module, const std::wstring& path);
