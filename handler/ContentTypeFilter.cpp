#include "handler/ContentTypeFilter.h"

#include "platform/Raii.h"

#include <windows.h>
#include <objbase.h>

#include <cwchar>

namespace
{
// The type texts of the excluded documents. A type text is tested by looking
// for it inside each of these, so a registered fragment of one also excludes.
constexpr const wchar_t* ExcludedTypes[] = {
    L"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    L"application/vnd.openxmlformats-officedocument.presentationml.presentation",
    L"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    L"application/vnd.ms-excel",
    L"application/msword",
    L"application/vnd.ms-powerpoint",
    L"document",
};

// Room for 2048 bytes of value data and one terminating unit.
constexpr DWORD ValueDataBytes = 2048;
constexpr DWORD ValueBufferBytes = ValueDataBytes + sizeof(wchar_t);

// The text from the last "." that is not the path's first character to the
// end, or the whole path when there is none. Folder names are not skipped: a
// dot in a folder name with none after it yields that dot and everything
// behind it, backslashes included.
const wchar_t* ExtensionCandidate(const wchar_t* path)
{
    const wchar_t* candidate = path;
    if (*path == L'\0')
        return candidate;
    for (const wchar_t* dot = wcschr(path + 1, L'.'); dot != nullptr; dot = wcschr(dot + 1, L'.'))
        candidate = dot;
    return candidate;
}

// Reads a value into buffer as a zero-terminated text. It counts only as a
// text type that fits in 2048 bytes and is either empty or an even number of
// bytes whose last unit is the terminating zero.
bool ReadTypeValue(HKEY key, const wchar_t* name, wchar_t* buffer)
{
    DWORD type = 0;
    DWORD bytes = ValueDataBytes;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
        ERROR_SUCCESS)
        return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    if (bytes == 0)
    {
        buffer[0] = L'\0';
        return true;
    }
    if (bytes % sizeof(wchar_t) != 0 || bytes > ValueDataBytes)
        return false;
    return buffer[bytes / sizeof(wchar_t) - 1] == L'\0';
}

bool IsExcludedType(const wchar_t* typeText)
{
    bool excluded = false;
    for (const wchar_t* literal : ExcludedTypes)
        if (wcsstr(literal, typeText) != nullptr)
            excluded = true;
    return excluded;
}
} // namespace

bool IsEligibleContentType(const wchar_t* selectedPath) noexcept
{
    // An empty path has no extension either; opening HKEY_CLASSES_ROOT itself
    // would read the root's values.
    if (selectedPath == nullptr || *selectedPath == L'\0')
        return true;

    UniqueKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ExtensionCandidate(selectedPath), 0, KEY_READ,
                      key.Put()) != ERROR_SUCCESS)
        return true;

    CoTaskString buffer(static_cast<wchar_t*>(CoTaskMemAlloc(ValueBufferBytes)));
    if (!buffer)
        return true;
    // The unit behind the 2048 data bytes stays zero, so the text always ends
    // inside the buffer.
    ZeroMemory(buffer.Get(), ValueBufferBytes);

    if (!ReadTypeValue(key.Get(), L"PerceivedType", buffer.Get()) &&
        !ReadTypeValue(key.Get(), L"Content Type", buffer.Get()))
        return true;
    return !IsExcludedType(buffer.Get());
}
