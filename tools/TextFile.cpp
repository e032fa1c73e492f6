/*
 * Reads a whole file into a wide string, choosing the encoding by its leading bytes, and writes
 * wide strings to standard output. Both directions use UTF-8 for bytes unless a file starts with
 * the UTF-16 mark or the output is a real console.
 */
#include "tools/TextFile.h"

#include "platform/Raii.h"

#include <windows.h>

#include <vector>

bool ReadTextFile(const std::wstring& path, std::wstring& text)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    // Files above 16 << 20 = 16777216 bytes are refused before the buffer is allocated. An empty
    // file skips ReadFile and yields an empty text with true.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > (16 << 20))
        return false;
    std::vector<char> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() &&
        !ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        return false;
    // Fewer bytes may arrive than the size promised, for example when the file shrank in between.
    bytes.resize(read);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
    {
        // The mark is dropped and an odd last byte ignored: 7 bytes give (7 - 2) / 2 = 2 units.
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
        return true;
    }
    size_t start = 0;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB &&
        static_cast<unsigned char>(bytes[2]) == 0xBF)
        start = 3;
    const int count = static_cast<int>(bytes.size() - start);
    // The first call only measures, the second fills. With flags 0, malformed sequences become
    // replacement characters and do not make the read fail.
    int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, nullptr, 0);
    text.assign(units > 0 ? units : 0, L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, text.data(), units);
    return true;
}

void Print(const std::wstring& text)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so a file or pipe falls through to the
    // UTF-8 branch.
    if (GetConsoleMode(output, &mode))
    {
        DWORD written = 0;
        WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    if (bytes <= 0)
        return;
    std::vector<char> utf8(bytes);
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(output, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}
