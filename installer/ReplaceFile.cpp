// replacefile.exe: puts a new copy of a file in place even when the old one
// is in use, for install.cmd and the MSI.
//
//   replacefile.exe SOURCE TARGET    copy SOURCE to TARGET (install.cmd)
//   replacefile.exe /aside TARGET    only set TARGET aside when it is in use,
//                                    so that an installer can put its new
//                                    copy in place or remove it (the MSI)
//
// Explorer keeps a shell extension's DLL loaded for as long as it runs, and a
// loaded DLL can be neither overwritten nor deleted; it can be renamed. So
// when TARGET cannot be overwritten, it is renamed to TARGET.old<n> in its
// own folder (the process that holds it keeps using it under the new name),
// that copy is scheduled for deletion at the next restart, and SOURCE is
// copied to TARGET. Copies set aside by earlier runs that nothing holds any
// more are deleted first.
//
// Exit code: 0 replaced (or nothing to set aside), 3 the old file set aside
// (one line of output says where), 1 failed, 2 wrong arguments.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{
const int Replaced = 0;
const int Failed = 1;
const int WrongArguments = 2;
const int SetAsideResult = 3;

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

// The folder part of a full path, with its final backslash.
std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Deletes the copies earlier runs set aside; one still in use stays.
void RemoveEarlierCopies(const std::wstring& target)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((target + L".old*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    const std::wstring folder = FolderOf(target);
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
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

bool InUse(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_USER_MAPPED_FILE || error == ERROR_LOCK_VIOLATION;
}

bool SameFile(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Renames the target to an unused name beside it and schedules that copy for
// deletion at the next restart; the name set aside, or nothing on failure.
std::wstring SetAside(const std::wstring& target)
{
    const std::wstring aside = AsideName(target);
    if (aside.empty() || !MoveFileExW(target.c_str(), aside.c_str(), 0))
    {
        std::fwprintf(stderr, L"replacefile: %ls is in use and cannot be moved aside: %ls\n",
                      target.c_str(), SystemMessage(GetLastError()).c_str());
        return {};
    }
    // Scheduling needs the right to write the machine's pending operations
    // (an administrator); without it the copy stays until a later run of
    // this program finds it unused.
    const bool scheduled = MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    const std::wstring fate = scheduled ? L"removed at the next restart"
                                        : L"removed by the next install once nothing uses it (" +
                                              SystemMessage(GetLastError()) + L")";
    std::fwprintf(stdout, L"replacefile: %ls is in use; moved it aside to %ls, %ls\n",
                  target.c_str(), aside.c_str(), fate.c_str());
    return aside;
}

// Only a file that is in use refuses to be opened for writing with every
// kind of sharing allowed.
bool IsInUse(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        CloseHandle(file);
        return false;
    }
    return InUse(GetLastError());
}

int SetAsideIfInUse(const std::wstring& target)
{
    RemoveEarlierCopies(target);
    if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES || !IsInUse(target))
        return Replaced;
    return SetAside(target).empty() ? Failed : SetAsideResult;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
    {
        std::fwprintf(stderr, L"usage: replacefile.exe SOURCE TARGET | /aside TARGET\n");
        return WrongArguments;
    }
    if (CompareStringOrdinal(argv[1], -1, L"/aside", -1, TRUE) == CSTR_EQUAL)
        return SetAsideIfInUse(FullPath(argv[2]));
    const std::wstring source = FullPath(argv[1]);
    const std::wstring target = FullPath(argv[2]);
    if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        std::fwprintf(stderr, L"replacefile: %ls does not exist\n", source.c_str());
        return WrongArguments;
    }
    if (SameFile(source, target))
        return Replaced;

    RemoveEarlierCopies(target);
    if (CopyFileW(source.c_str(), target.c_str(), FALSE))
        return Replaced;
    const DWORD copyError = GetLastError();
    if (!InUse(copyError))
    {
        std::fwprintf(stderr, L"replacefile: cannot copy %ls to %ls: %ls\n", source.c_str(),
                      target.c_str(), SystemMessage(copyError).c_str());
        return Failed;
    }

    // A file in use can still be renamed within its folder.
    const std::wstring aside = SetAside(target);
    if (aside.empty())
        return Failed;
    if (!CopyFileW(source.c_str(), target.c_str(), TRUE))
    {
        const DWORD error = GetLastError();
        MoveFileExW(aside.c_str(), target.c_str(), 0);
        std::fwprintf(stderr, L"replacefile: cannot copy %ls to %ls: %ls\n", source.c_str(),
                      target.c_str(), SystemMessage(error).c_str());
        return Failed;
    }
    return SetAsideResult;
}
