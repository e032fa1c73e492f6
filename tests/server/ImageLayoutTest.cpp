// What the built RiVudezer.dll shows the loader and the shell before any of
// its code runs: its exports and their ordinals, the DLLs it imports, its
// version block, and its size.

#include "RiVudezerVersion.h"
#include "platform/Raii.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{
std::wstring DllPath()
{
    return BinDir() + ServerDllFileName;
}

// The DLL loaded as the loader maps it, so that its directories can be read
// at their virtual addresses.
class MappedImage
{
  public:
    MappedImage() : module(LoadLibraryW(DllPath().c_str())) {}

    HMODULE Module() const { return module.Get(); }
    template <typename T> const T* At(DWORD rva) const
    {
        return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module.Get()) + rva);
    }
    const IMAGE_DATA_DIRECTORY& Directory(int index) const
    {
        const auto* dos = At<IMAGE_DOS_HEADER>(0);
        const auto* nt = At<IMAGE_NT_HEADERS>(static_cast<DWORD>(dos->e_lfanew));
        return nt->OptionalHeader.DataDirectory[index];
    }

  private:
    UniqueLibrary module;
};

std::wstring Lower(std::string text)
{
    std::wstring result(text.begin(), text.end());
    std::transform(result.begin(), result.end(), result.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return result;
}

// Exactly the five server functions are exported by name, and ordinals 1 to
// 5 reach them in the order of the module definition. How a linker lays out
// the table (its ordinal base, empty slots) is its own affair: GNU ld starts
// at ordinal 1, lld at 0 with an empty first slot.
TEST(ServerImage, ExportsTheFiveServerFunctionsByNameAndOrdinal)
{
    MappedImage image;
    ASSERT_NE(image.Module(), nullptr);
    const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    const auto* exports = image.At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
    const auto* names = image.At<DWORD>(exports->AddressOfNames);
    std::set<std::string> exportedNames;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exportedNames.insert(image.At<char>(names[i]));

    const char* const byOrdinal[] = {"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                     "DllRegisterServer", "DllUnregisterServer"};
    EXPECT_EQ(exportedNames, std::set<std::string>(std::begin(byOrdinal), std::end(byOrdinal)));
    for (WORD ordinal = 1; ordinal <= 5; ++ordinal)
    {
        const char* name = byOrdinal[ordinal - 1];
        SCOPED_TRACE(name);
        FARPROC byName = GetProcAddress(image.Module(), name);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(image.Module(), MAKEINTRESOURCEA(ordinal)), byName);
    }
    EXPECT_EQ(GetProcAddress(image.Module(), MAKEINTRESOURCEA(6)), nullptr);
}

TEST(ServerImage, ImportsSystemDllsOnly)
{
    // A DLL that needs the compiler's run-time DLLs would not load into the
    // shell on a user's machine.
    const std::set<std::wstring> system = {
        L"kernel32.dll", L"user32.dll",  L"advapi32.dll", L"ole32.dll",  L"oleaut32.dll",
        L"shell32.dll",  L"shlwapi.dll", L"msvcrt.dll",   L"rpcrt4.dll", L"psapi.dll",
        L"gdi32.dll",    L"version.dll", L"combase.dll",  L"ntdll.dll"};

    MappedImage image;
    ASSERT_NE(image.Module(), nullptr);
    const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    std::vector<std::wstring> imported;
    for (const auto* entry = image.At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress);
         entry->Name != 0; ++entry)
        imported.push_back(Lower(image.At<char>(entry->Name)));

    EXPECT_FALSE(imported.empty());
    for (const std::wstring& name : imported)
        EXPECT_TRUE(system.count(name) != 0 || name.rfind(L"api-ms-win-", 0) == 0)
            << "imports " << std::string(name.begin(), name.end());
}

TEST(ServerImage, VersionBlockNamesTheProduct)
{
    const std::wstring path = DllPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_NE(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    struct Case
    {
        const wchar_t* name;
        const wchar_t* value;
    };
    const Case cases[] = {
        {L"FileDescription", L"Explorer Context Menu"},
        {L"InternalName", ServerDllFileName},
        {L"OriginalFilename", ServerDllFileName},
        {L"ProductName", L"RiVudezer"},
    };
    for (const Case& c : cases)
    {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + c.name;
        void* value = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &length)) << c.name;
        EXPECT_STREQ(static_cast<const wchar_t*>(value), c.value);
    }

    void* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &fixed, &length));
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    // The project's one version, in the file and the product version alike.
    const WORD version[] = {RIVUDEZER_VERSION_NUMBERS};
    EXPECT_EQ(info->dwFileVersionMS, MAKELONG(version[1], version[0]));
    EXPECT_EQ(info->dwFileVersionLS, MAKELONG(version[3], version[2]));
    EXPECT_EQ(info->dwProductVersionMS, info->dwFileVersionMS);
    EXPECT_EQ(info->dwProductVersionLS, info->dwFileVersionLS);
    for (const wchar_t* name : {L"FileVersion", L"ProductVersion"})
    {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT textLength = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), &value, &textLength));
        EXPECT_STREQ(static_cast<const wchar_t*>(value), L"" RIVUDEZER_VERSION_TEXT);
    }

    // Language 1033 with the Unicode code page.
    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    void* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &translation, &length));
    ASSERT_GE(length, sizeof(Translation));
    EXPECT_EQ(static_cast<const Translation*>(translation)->language, 1033);
}
} // namespace

// The DLL is loaded into every Explorer process and every surrogate of the
// Windows 11 menu: a stripped build stays under 300 KB. The 32-bit DLL,
// which 32-bit applications' file dialogs load, unwinds exceptions with
// DWARF tables, about 50 KB more than the 64-bit DLL's unwind data with
// GCC: it stays under 340 KB. A build that keeps its symbols (a debug build)
// is not what ships.
TEST(ServerImage, StrippedStaysWithinItsSize)
{
    UniqueHandle file(CreateFileW(DllPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    std::vector<BYTE> image(GetFileSize(file.Get(), nullptr));
    DWORD read = 0;
    ASSERT_TRUE(
        ReadFile(file.Get(), image.data(), static_cast<DWORD>(image.size()), &read, nullptr));
    ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    ASSERT_LT(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS), image.size());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + dos->e_lfanew);
    if (nt->FileHeader.PointerToSymbolTable != 0 || nt->FileHeader.NumberOfSymbols != 0)
        GTEST_SKIP() << "the DLL carries its symbols";
    EXPECT_LT(image.size(), (sizeof(void*) == 4 ? 340u : 300u) * 1024u);
}
