#include "tools/SelectedPaths.h"

#include "tools/ConsoleText.h"

#include <vector>

namespace
{
// What a path of the file system can hold beyond a drive's colon: no stream
// (':'), no wildcard, no quote, no redirection, no control character.
bool HoldsForbiddenCharacter(const std::wstring& path)
{
    for (size_t i = 0; i < path.size(); ++i)
    {
        const wchar_t c = path[i];
        if (c < 32 || c == L'*' || c == L'?' || c == L'"' || c == L'<' || c == L'>' || c == L'|')
            return true;
        if (c == L':' && i != 1)
            return true;
    }
    return false;
}

bool IsDrivePath(const std::wstring& path)
{
    return path.size() >= 3 &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
           path[1] == L':' && path[2] == L'\\';
}

// \\server\share\..., but not the device and literal forms \\.\ and \\?\.
bool IsUncPath(const std::wstring& path)
{
    return path.size() > 4 && path.compare(0, 2, L"\\\\") == 0 && path[2] != L'.' &&
           path[2] != L'?' && path.find(L'\\', 2) != std::wstring::npos;
}

std::wstring ErrorText(DWORD error)
{
    return L"error " + std::to_wstring(error);
}

// A folder's path without its closing backslash, a drive's root with it, as
// the shell gives them.
std::wstring WithoutClosingSlash(std::wstring path)
{
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}
} // namespace

std::wstring QuotedArgument(const std::wstring& argument)
{
    constexpr size_t Shown = 60;
    if (argument.size() <= Shown)
        return L"'" + argument + L"'";
    return L"'" + argument.substr(0, Shown) + L"...' (" + std::to_wstring(argument.size()) +
           L" characters)";
}

bool TakeFilePath(const std::wstring& argument, std::wstring& path, std::wstring& problem)
{
    path.clear();
    if (argument.find_first_not_of(L" \t") == std::wstring::npos)
    {
        problem = L"an empty path names no file";
        return false;
    }
    const DWORD needed = GetFullPathNameW(argument.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
    {
        problem = L"it cannot be made a full path (" + ErrorText(GetLastError()) + L")";
        return false;
    }
    std::vector<wchar_t> full(needed + 1);
    const DWORD written =
        GetFullPathNameW(argument.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (written == 0 || written >= full.size())
    {
        problem = L"it cannot be made a full path (" + ErrorText(GetLastError()) + L")";
        return false;
    }
    std::wstring candidate(full.data(), written);
    if ((!IsDrivePath(candidate) && !IsUncPath(candidate)) || HoldsForbiddenCharacter(candidate))
    {
        problem = L"it is not a file-system path (a drive or network path to one file or folder)";
        return false;
    }
    if (candidate.size() >= MAX_PATH)
    {
        problem = L"it is too long: " + std::to_wstring(candidate.size()) +
                  L" characters as a full path, where the shell takes at most " +
                  std::to_wstring(MAX_PATH - 1);
        return false;
    }
    if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        const DWORD error = GetLastError();
        problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                      ? L"there is no such file or folder"
                      : L"it cannot be looked at (" + ErrorText(error) + L")";
        return false;
    }
    // The long form, as the shell gives the path back.
    wchar_t longForm[MAX_PATH] = {};
    const DWORD longLength = GetLongPathNameW(candidate.c_str(), longForm, MAX_PATH);
    if (longLength > 0 && longLength < MAX_PATH)
        candidate.assign(longForm, longLength);
    path = WithoutClosingSlash(candidate);
    problem.clear();
    return true;
}

UniquePidl ParseFilePath(const std::wstring& path, std::wstring& problem)
{
    UniquePidl item;
    const HRESULT hr = SHParseDisplayName(path.c_str(), nullptr, item.Put(), 0, nullptr);
    if (FAILED(hr))
    {
        problem = L"the shell does not know " + path + L" (" + HresultText(hr) + L")";
        return UniquePidl();
    }
    wchar_t parsed[MAX_PATH] = {};
    if (!SHGetPathFromIDListW(item.Get(), parsed))
    {
        problem = L"the shell takes " + path + L" for an item with no file-system path";
        return UniquePidl();
    }
    const std::wstring shown = WithoutClosingSlash(parsed);
    if (CompareStringOrdinal(shown.c_str(), -1, path.c_str(), -1, TRUE) != CSTR_EQUAL)
    {
        problem = L"the shell takes " + path + L" for " + shown;
        return UniquePidl();
    }
    problem.clear();
    return item;
}
