// replacefile.exe: puts a new copy of a file in place even when the old one
// is in use, for install.cmd.
//
//   replacefile.exe SOURCE TARGET    copy SOURCE to TARGET
//   replacefile.exe /aside TARGET    only set TARGET aside when it is in use,
//                                    so that an installer can put its new
//                                    copy in place
//
// When TARGET cannot be overwritten because a process holds it, it is set
// aside (installer/SetAside.h: renamed beside itself and deleted at the next
// restart) and SOURCE is copied to TARGET. Copies set aside by earlier runs
// that nothing holds any more are deleted first.
//
// Exit code: 0 replaced (or nothing to set aside), 3 the old file set aside
// (one line of output says where), 1 failed, 2 wrong arguments.

#include "installer/SetAside.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
const int Replaced = 0;
const int Failed = 1;
const int WrongArguments = 2;
const int SetAsideResultCode = 3;

bool SameFile(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Says what became of a held file; the exit code for it.
int Report(const SetAsideResult& result)
{
    switch (result.outcome)
    {
    case SetAsideOutcome::NotHeld:
        return Replaced;
    case SetAsideOutcome::SetAside:
        std::fwprintf(stdout, L"replacefile: %ls\n", result.message.c_str());
        return SetAsideResultCode;
    case SetAsideOutcome::Failed:
        break;
    }
    std::fwprintf(stderr, L"replacefile: %ls\n", result.message.c_str());
    return Failed;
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
        return Report(SetAsideIfHeld(FullPath(argv[2])));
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
    if (!IsInUseError(copyError))
    {
        std::fwprintf(stderr, L"replacefile: cannot copy %ls to %ls: %ls\n", source.c_str(),
                      target.c_str(), SystemMessage(copyError).c_str());
        return Failed;
    }

    // A file in use can still be renamed within its folder.
    const SetAsideResult aside = SetAside(target);
    if (aside.outcome != SetAsideOutcome::SetAside)
        return Report(aside);
    if (!CopyFileW(source.c_str(), target.c_str(), TRUE))
    {
        const DWORD error = GetLastError();
        // The held copy goes back: the target is then as it was.
        MoveFileExW(aside.asideName.c_str(), target.c_str(), 0);
        std::fwprintf(stderr, L"replacefile: cannot copy %ls to %ls: %ls\n", source.c_str(),
                      target.c_str(), SystemMessage(error).c_str());
        return Failed;
    }
    return Report(aside);
}
