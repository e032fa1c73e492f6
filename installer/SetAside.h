#pragma once

// Moving a file that a process holds out of the way, so that an installer
// can write a new copy in its place: for replacefile.exe (install.cmd) and
// the MSI's own actions.
//
// Explorer keeps a shell extension's DLL loaded for as long as it runs, and a
// loaded DLL can be neither overwritten nor deleted; it can be renamed. A
// held file is renamed to TARGET.old<n> in its own folder (the process that
// holds it keeps using it under the new name), and that copy is scheduled
// for deletion at the next restart (MoveFileExW with
// MOVEFILE_DELAY_UNTIL_REBOOT, which needs an administrator; without one the
// copy stays until a later run finds it unused and deletes it).

#include <windows.h>

#include <string>

enum class SetAsideOutcome
{
    NotHeld,  // nothing to move: the file is missing or nothing holds it
    SetAside, // renamed; the message says where to and what becomes of it
    Failed,   // held, and it could not be renamed; the message says why
};

struct SetAsideResult
{
    SetAsideOutcome outcome = SetAsideOutcome::NotHeld;
    std::wstring message;
    std::wstring asideName; // the name it has now, once set aside
};

// The system's text for an error code, with the code.
std::wstring SystemMessage(DWORD error);

// The full path of a path given on a command line.
std::wstring FullPath(const wchar_t* path);

// Whether an error of opening, copying or deleting a file means that a
// process holds it.
bool IsInUseError(DWORD error);

// Deletes the copies of target that earlier runs set aside and nothing holds
// any more; one still in use stays.
void RemoveEarlierCopies(const std::wstring& target);

// Renames target aside, as above, whether or not it is held.
SetAsideResult SetAside(const std::wstring& target);

// Removes earlier copies, then sets target aside only when a process holds
// it.
SetAsideResult SetAsideIfHeld(const std::wstring& target);
