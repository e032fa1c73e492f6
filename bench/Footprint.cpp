/*
 * Measures a loaded DLL from two sources: the size comes from the file on disk, the stripped flag
 * and the imports from the image mapped in this process. Without a module only the size is filled
 * in, and a file that cannot be read leaves the size at 0.
 */
#include "Footprint.h"

#include <cstring>

namespace
{
constexpr const char* CompilerRuntimeDlls[] = {"libstdc++-6.dll", "libgcc_s_seh-1.dll",
                                               "libwinpthread-1.dll"};

bool IsSystemDll(const std::string& name)
{
    // The runtime DLLs are ruled out first, so a copy of one in the system folder still counts as
    // foreign.
    for (const char* runtime : CompilerRuntimeDlls)
    {
        if (_stricmp(name.c_str(), runtime) == 0)
            return false;
    }
    char folder[MAX_PATH] = {};
    if (GetSystemDirectoryA(folder, MAX_PATH) == 0)
        return false;
    const std::string path = std::string(folder) + "\\" + name;
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
} // namespace

Footprint MeasureFootprint(HMODULE module, const std::wstring& path)
{
    Footprint footprint;
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes))
        footprint.fileBytes = (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) |
                              attributes.nFileSizeLow;
    if (module == nullptr)
        return footprint;

    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);

    // Debugging sections keep long names such as .debug_info, which the file
    // gives as "/n" into the symbol table's strings.
    bool debugSections = false;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
    {
        // A section name fills up to 8 bytes and may lack a terminating zero; comparing 6
        // characters stays inside the field.
        const char* name = reinterpret_cast<const char*>(section->Name);
        if (name[0] == '/' || std::strncmp(name, ".debug", 6) == 0)
            debugSections = true;
    }
    footprint.stripped = nt->FileHeader.PointerToSymbolTable == 0 &&
                         nt->FileHeader.NumberOfSymbols == 0 && !debugSections;

    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0)
        return footprint;
    // Addresses in the headers are relative to the image base, so the module must be mapped as an
    // image, not as a plain data file. A descriptor with a zero name ends the table.
    for (const auto* import =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import)
    {
        const std::string name = reinterpret_cast<const char*>(base + import->Name);
        footprint.imports.push_back(name);
        if (!IsSystemDll(name))
            footprint.foreignImports.push_back(name);
    }
    return footprint;
}
