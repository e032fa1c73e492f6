/*
 * Turns registry keys into sorted lists of text lines that tests compare with expected lists, and
 * writes, reads and deletes keys for their setup and cleanup. Both dump functions open their start
 * keys and let one recursive walk append a line per key and per named value. A key that cannot be
 * opened adds no lines, so a missing tree and an empty one dump alike; RegistryKeyExists() tells
 * them apart.
 */
#include "RegistryDump.h"

#include "platform/Raii.h"

#include <algorithm>

namespace
{
std::wstring DescribeValue(DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    // Other types show only their number, so a REG_DWORD reads " : type 4" whatever it holds.
    if (type != REG_SZ)
        return L" : type " + std::to_wstring(type);
    // The size is in bytes and usually includes the terminating null, which is stripped below.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return L" = " + text;
}

void DumpKey(HKEY key, const std::wstring& prefix, std::vector<std::wstring>& lines)
{
    // The default value can turn up anywhere in the enumeration, so the key's own line is
    // collected here and added after the loop.
    std::wstring keyLine = prefix;
    for (DWORD index = 0;; ++index)
    {
        // Value names may have up to 16383 characters, plus the null.
        wchar_t name[16384];
        DWORD nameLength = ARRAYSIZE(name);
        DWORD type = 0;
        DWORD size = 0;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) !=
            ERROR_SUCCESS)
            break;
        std::vector<BYTE> data(size + sizeof(wchar_t));
        // The first call replaced the buffer size with the length of the name, so it must be reset
        // before the second.
        nameLength = ARRAYSIZE(name);
        RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
        std::wstring described = DescribeValue(type, data, size);
        if (nameLength == 0)
            keyLine += described;
        else
            lines.push_back(prefix + L" [" + name + L"]" + described);
    }
    // Only the start key of DumpRegistryTree() has an empty prefix; it gets no line, not even for
    // its default value.
    if (!prefix.empty())
        lines.push_back(keyLine);
    for (DWORD index = 0;; ++index)
    {
        wchar_t name[256];
        DWORD nameLength = ARRAYSIZE(name);
        if (RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        UniqueKey subkey;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, subkey.Put()) == ERROR_SUCCESS)
            DumpKey(subkey.Get(), prefix.empty() ? name : prefix + L"\\" + name, lines);
    }
}
} // namespace

std::vector<std::wstring> DumpRegistryTree(HKEY base, const std::wstring& path)
{
    std::vector<std::wstring> lines;
    UniqueKey key;
    if (RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return lines;
    DumpKey(key.Get(), L"", lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::wstring> DumpRegistryKeys(HKEY base, const std::wstring& path,
                                           const std::vector<std::wstring>& names)
{
    std::vector<std::wstring> lines;
    for (const std::wstring& name : names)
    {
        UniqueKey key;
        if (RegOpenKeyExW(base, (path + L"\\" + name).c_str(), 0, KEY_READ, key.Put()) ==
            ERROR_SUCCESS)
            DumpKey(key.Get(), name, lines);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool RegistryKeyExists(HKEY base, const std::wstring& path)
{
    UniqueKey key;
    return RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

void WriteRegistryString(HKEY base, const std::wstring& path, const wchar_t* name,
                         const std::wstring& text)
{
    UniqueKey key;
    if (RegCreateKeyExW(base, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.Put(),
                        nullptr) != ERROR_SUCCESS)
        return;
    if (name != nullptr)
        RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring ReadRegistryString(HKEY base, const std::wstring& path, const wchar_t* name)
{
    wchar_t buffer[2048] = {};
    // Leaves the last character of the zeroed buffer untouched. A missing value, another type or a
    // text that is too long gives an empty string.
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (RegGetValueW(base, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    return buffer;
}

void RemoveRegistryTree(HKEY base, const std::wstring& path)
{
    RegDeleteTreeW(base, path.c_str());
    // RegDeleteKeyW refuses a key that has subkeys, so it comes after the tree is cleared. Both
    // results are ignored, as the key may not exist.
    RegDeleteKeyW(base, path.c_str());
}
