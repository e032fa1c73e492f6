/*
 * Obtains the file path of a loaded module and derives other strings from paths by text work
 * alone, without looking at the disk.
 */
#include "server/registration/ModulePath.h"

HRESULT GetModulePath(HMODULE module, std::wstring& path)
{
    path.clear();
    wchar_t buffer[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH);
    if (length == 0)
    {
        DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    // A path that fits gives at most 259 characters, its terminating zero taking the last place;
    // 260 means the buffer ran out.
    if (length >= MAX_PATH)
        return E_MODULE_PATH_TOO_LONG;
    path.assign(buffer, length);
    return S_OK;
}

std::wstring DoubleSingleQuotes(const std::wstring& text)
{
    std::wstring result;
    result.reserve(text.size());
    for (wchar_t c : text)
    {
        result += c;
        if (c == L'\'')
            result += L'\'';
    }
    return result;
}

std::wstring TypeLibraryFilePath(const std::wstring& path)
{
    size_t slash = path.find_last_of(L'\\');
    size_t dot = path.find_last_of(L'.');
    // The dot in "C:\a.b\server" belongs to a folder, so ".tlb" is appended; "C:\a\server.dll"
    // becomes "C:\a\server.tlb".
    bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + L".tlb";
}

std::wstring HelpDirectoryOf(const std::wstring& helpFile)
{
    size_t cut = helpFile.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? std::wstring() : helpFile.substr(0, cut + 1);
}
