#include "installer/SetAside.h"

#include "platform/Raii.h"

namespace
{
// The folder part of a full path, with its final backslash.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// An unused name TARGET.old<n> beside the target.
std::wstring AsideName(const std::wstring& target)
{
    for (int n = 1; n < 10000; ++n)
    {
        std::wstring name = target + L".old" + std::to_wstring(n);
        if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES)
            return name;
    }
    return {};
}

// Only a file that is in use refuses to be opened for writing with every
// kind of sharing allowed.
bool IsHeld(const std::wstring& path)
{
    const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return !file && IsInUseError(GetLastError());
}
} // namespace

std::wstring SystemMessage(DWORD error)
{
    wchar_t text[512] = {};
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text, 512, nullptr) == 0)
        return L"error " + std::to_wstring(error);
    std::wstring message = text;
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return message + L" (error " + std::to_wstring(error) + L")";
}

std::wstring FullPath(const wchar_t* path)
{
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD length = GetFullPathNameW(path, MAX_PATH * 4, full, nullptr);
    return length == 0 || length >= MAX_PATH * 4 ? std::wstring(path) : std::wstring(full);
}

bool IsInUseError(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_USER_MAPPED_FILE || error == ERROR_LOCK_VIOLATION;
}

void RemoveEarlierCopies(const std::wstring& target)
{
    WIN32_FIND_DATAW found{};
    const UniqueFind search(FindFirstFileW((target + L".old*").c_str(), &found));
    if (!search)
        return;
    const std::wstring folder = FolderOf(target);
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search.Get(), &found));
}

SetAsideResult SetAside(const std::wstring& target)
{
    SetAsideResult result;
    const std::wstring aside = AsideName(target);
    if (aside.empty() || !MoveFileExW(target.c_str(), aside.c_str(), 0))
    {
        result.outcome = SetAsideOutcome::Failed;
        result.message =
            target + L" is in use and cannot be moved aside: " + SystemMessage(GetLastError());
        return result;
    }
    // Scheduling needs the right to write the machine's pending operations
    // (an administrator); without it the copy stays until a later run finds
    // it unused.
    const bool scheduled = MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    const std::wstring fate = scheduled ? L"removed at the next restart"
                                        : L"removed by the next install once nothing uses it (" +
                                              SystemMessage(GetLastError()) + L")";
    result.outcome = SetAsideOutcome::SetAside;
    result.asideName = aside;
    result.message = target + L" is in use; moved it aside to " + aside + L", " + fate;
    return result;
}

SetAsideResult SetAsideIfHeld(const std::wstring& target)
{
    RemoveEarlierCopies(target);
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES || !IsHeld(target))
        return {};
    return SetAside(target);
}
