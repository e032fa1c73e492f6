#pragma once

// The running processes, each with the base name of its image file, taken
// in one question to the system: one call of NtQuerySystemInformation into a
// buffer large enough, which carries the names with it. A toolhelp snapshot
// needs a call for each process it walks, and EnumProcesses asks for the
// whole list again while its buffer grows and gives no names, so that each
// process would have to be opened for its name (docs/benchmarks.md has what
// each way costs).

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
