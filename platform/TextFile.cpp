/*
 * Reads the file into memory with a single read, then picks the encoding from its first bytes. An
 * FF FE mark means UTF-16, whose units are copied as they are; anything else is converted from
 * UTF-8. The text argument is written only after the read has succeeded, so a false return leaves
 * it untouched.
 */
#include "platform/TextFile.h"

#include "platform/Raii.h"

#include <windows.h>

#include <initializer_list>
#include <vector>

namespace
{
bool StartsWith(const std::vector<char>& bytes, std::initializer_list<unsigned char> mark)
{
    if (bytes.size() < mark.size())
        return false;
    size_t i = 0;
    // Where char is signed, 0xFF would compare as -1 and not match 255 without the cast.
    for (unsigned char byte : mark)
        if (static_cast<unsigned char>(bytes[i++]) != byte)
            return false;
    return true;
}
} // namespace

bool ReadTextFile(const std::wstring& path, std::wstring& text)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > MaxTextFileBytes)
        return false;
    std::vector<char> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file skips the read and ends as empty text with a true result.
    if (!bytes.empty() &&
        !ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        return false;
    // The file can shrink after its size was taken; only bytes really read count.
    bytes.resize(read);
    if (StartsWith(bytes, {0xFF, 0xFE}))
    {
        // A 7-byte file gives (7 - 2) / 2 = 2 units; the odd last byte is dropped.
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
        return true;
    }
    const size_t start = StartsWith(bytes, {0xEF, 0xBB, 0xBF}) ? 3 : 0;
    const int count = static_cast<int>(bytes.size() - start);
    // This call only measures. It gives 0 when nothing follows the mark, and the text is then
    // empty.
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, nullptr, 0);
    text.assign(units > 0 ? units : 0, L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, count, text.data(), units);
    return true;
}
