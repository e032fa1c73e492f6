#include "support/TestPaths.h"

#include "platform/Raii.h"
#include "platform/TextFile.h"

#include <windows.h>

#include <vector>

std::wstring BinDir()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring result = path;
    // Erasing from one past the last backslash keeps the separator: C:\bin\t.exe becomes C:\bin\.
    result.erase(result.find_last_of(L'\\') + 1);
    return result;
}

namespace
{
void RemoveTree(const std::wstring& dir)
{
    WIN32_FIND_DATAW data;
    const UniqueFind find(FindFirstFileW((dir + L"*").c_str(), &data));
    if (find)
    {
        do
        {
            std::wstring name = data.cFileName;
            // The search also lists the folder itself and its parent; descending into them would
            // never end or would delete outside dir.
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = dir + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            {
                RemoveTree(full + L"\\");
                // RemoveDirectoryW takes only an empty folder, so the contents have to go first.
                RemoveDirectoryW(full.c_str());
            }
            else
            {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find.Get(), &data));
    }
}
} // namespace

std::wstring MakeScratchDir(const wchar_t* name)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + L"rivudezer-tests\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    dir += name;
    dir += L"\\";
    RemoveTree(dir);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

void WriteTextFile(const std::wstring& path, const std::wstring& text)
{
    // The first call only measures. With an explicit length no terminator is counted, and empty
    // text gives 0 bytes and an empty file.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    std::vector<char> utf8(bytes > 0 ? bytes : 0);
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            bytes, nullptr, nullptr);
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return;
    DWORD written = 0;
    WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

std::wstring ReadTextFile(const std::wstring& path)
{
    std::wstring text;
    if (!ReadTextFile(path, text))
        return {};
    return text;
}
