// Writes the arguments it was started with, as the C runtime split them, to
// the file named by its first argument: one "[argument]" per line, UTF-8.
// The companion's tests start it through the companion's own CreateProcessW
// call to see every argument arrive unchanged.

#include "platform/Raii.h"

#include <windows.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    std::wstring text;
    for (int i = 2; i < argc; ++i)
        text += L"[" + std::wstring(argv[i]) + L"]\n";
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    text += L"cwd " + std::wstring(folder) + L"\n";
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    std::vector<char> utf8(bytes > 0 ? bytes : 0);
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            bytes, nullptr, nullptr);
    const UniqueHandle file(CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return 3;
    DWORD written = 0;
    WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    return 0;
}
