#pragma once

// The running processes, each with the base name of its image file, taken
// in one question to the system.
//
// Under Wine a toolhelp snapshot costs about as much as EnumProcesses, and
// walking it with Process32NextW as much again (each step maps the snapshot
// anew); EnumProcesses asks for the whole list several times over while its
// buffer grows. One call of NtQuerySystemInformation into a buffer large
// enough takes about a third of either, and carries the names with it.

#include <windows.h>

#include <cwchar>

struct ListedProcess
{
    DWORD processId;
    // Not terminated; imageNameUnits wide characters, or null for a process
    // listed without a name.
    const wchar_t* imageName;
    size_t imageNameUnits;

    // Whether the image's base name is name, in any letter case.
    bool ImageNameIs(const wchar_t* name) const noexcept
    {
        return imageName != nullptr && wcslen(name) == imageNameUnits &&
               _wcsnicmp(imageName, name, imageNameUnits) == 0;
    }
};

// Takes the listing and calls accept(context, process) for each listed
// process in the listing's order until it returns true. Returns the
// identifier of the process it accepted; 0 when it accepted none or the
// system gave no listing. The process's name lives as long as the call.
DWORD FindListedProcess(bool (*accept)(void* context, const ListedProcess& process),
                        void* context) noexcept;
