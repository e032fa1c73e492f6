// Looks for the companion among the running processes.

#include "link/CompanionLink.h"

#include "link/LinkState.h"
#include "platform/ProcessListing.h"
#include "platform/Raii.h"

#include <windows.h>
#include <psapi.h>

#include <cwchar>

namespace
{
constexpr DWORD BaseNameUnits = 256;

// Whether the process's first module, its executable, bears the companion's
// file name. This alone decides; the names of the process listing only say
// which processes are worth the question.
bool IsCompanionProcess(DWORD processId)
{
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process)
        return false;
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

// The first listed process, other than skipped, whose image name is the
// companion's and which passes the module test; 0 when there is none.
DWORD FindCompanionInListing(DWORD skipped)
{
    // The listing carries every process's image name, so only a process of
    // the companion's name is opened at all: opening each process to ask for
    // its name would cost a kernel call or two for every process listed.
    return FindListedProcess(
        [](void* context, const ListedProcess& process) {
            return process.processId != 0 && process.processId != *static_cast<DWORD*>(context) &&
                   process.ImageNameIs(CompanionFileName) && IsCompanionProcess(process.processId);
        },
        &skipped);
}
} // namespace

bool IsCompanionRunning() noexcept
{
    // Every right-click asks; the companion found last time is looked at
    // first, which spares the listing. An identifier that has gone, or now
    // names another program, fails the module test and the listing decides.
    const DWORD known = TheLinkState().lastCompanionProcessId.load();
    if (known != 0 && IsCompanionProcess(known))
        return true;
    const DWORD found = FindCompanionInListing(known);
    TheLinkState().lastCompanionProcessId.store(found);
    return found != 0;
}
