// Looks for the companion among the running processes.

#include "link/CompanionLink.h"

#include "link/LinkState.h"
#include "platform/Raii.h"

#include <windows.h>
#include <psapi.h>

#include <cwchar>

namespace
{
constexpr DWORD MaxProcesses = 1000;
constexpr DWORD BaseNameUnits = 256;
// Longer image paths are left to the module test.
constexpr DWORD ImagePathUnits = 1024;

// The executable's base name as the kernel knows it, into name; false when
// it cannot be read (a path longer than the buffer among them).
bool ReadImageBaseName(HANDLE process, wchar_t (&name)[ImagePathUnits])
{
    DWORD units = ImagePathUnits;
    if (!QueryFullProcessImageNameW(process, 0, name, &units) || units == 0)
        return false;
    const wchar_t* lastBackslash = wcsrchr(name, L'\\');
    if (lastBackslash != nullptr)
        wmemmove(name, lastBackslash + 1, wcslen(lastBackslash + 1) + 1);
    return true;
}

bool IsCompanionProcess(DWORD processId)
{
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process)
        return false;
    // Reading a process's module list means reading its memory piece by
    // piece, which under Wine costs about a millisecond a process; the image
    // name is one question to the kernel. The image is the file the first
    // module was loaded from, so a process whose image bears another name is
    // not the companion; a matching or unreadable one goes on to the module
    // test, which alone decides.
    wchar_t imageName[ImagePathUnits];
    if (ReadImageBaseName(process.Get(), imageName) && _wcsicmp(imageName, CompanionFileName) != 0)
        return false;
    // The first module is the process's executable.
    HMODULE executable = nullptr;
    DWORD needed = 0;
    if (!EnumProcessModules(process.Get(), &executable, sizeof(executable), &needed) ||
        needed == 0 || executable == nullptr)
        return false;
    wchar_t baseName[BaseNameUnits] = {};
    if (GetModuleBaseNameW(process.Get(), executable, baseName, BaseNameUnits - 1) == 0)
        return false;
    return _wcsicmp(baseName, CompanionFileName) == 0;
}

} // namespace

bool IsCompanionRunning() noexcept
{
    // Every right-click asks, and looking into each running process is the
    // costly part; the companion found last time is looked at first. An
    // identifier that has gone, or now names another program, fails the name
    // test and the whole list is searched as before.
    const DWORD known = TheLinkState().lastCompanionProcessId.load();
    if (known != 0 && IsCompanionProcess(known))
        return true;

    DWORD processIds[MaxProcesses] = {};
    DWORD bytes = 0;
    if (!EnumProcesses(processIds, sizeof(processIds), &bytes))
        return false;
    const DWORD count = bytes / sizeof(DWORD) < MaxProcesses ? bytes / sizeof(DWORD) : MaxProcesses;
    for (DWORD i = 0; i < count; ++i)
    {
        if (processIds[i] != 0 && processIds[i] != known && IsCompanionProcess(processIds[i]))
        {
            TheLinkState().lastCompanionProcessId.store(processIds[i]);
            return true;
        }
    }
    TheLinkState().lastCompanionProcessId.store(0);
    return false;
}
