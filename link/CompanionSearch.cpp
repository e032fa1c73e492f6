// Looks for the companion among the running processes.

#include "link/CompanionLink.h"

#include "link/LinkState.h"
#include "platform/ProcessListing.h"
#include "platform/Raii.h"

#include <windows.h>

#include <cwchar>

namespace
{
constexpr DWORD ImagePathUnits = 1024;

// Whether the process still runs and its executable bears the companion's
// file name. This alone decides; the names of the process listing only say
// which processes are worth the question. The executable's path is asked of
// the system, not read from the process's module list: a 32-bit host (the
// 32-bit DLL in a 32-bit application) cannot read the module list of the
// 64-bit companion. The system keeps the name of a process that has ended
// for as long as a handle to it is open, so its end is asked first (without
// waiting).
bool IsCompanionProcess(DWORD processId)
{
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    if (!process || WaitForSingleObject(process.Get(), 0) != WAIT_TIMEOUT)
        return false;
    wchar_t path[ImagePathUnits] = {};
    DWORD units = ImagePathUnits;
    if (!QueryFullProcessImageNameW(process.Get(), 0, path, &units) || units == 0)
        return false;
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    return _wcsicmp(slash != nullptr ? slash + 1 : path, CompanionFileName) == 0;
}

// The first listed process, other than skipped, whose image name is the
// companion's and which passes the executable test; 0 when there is none.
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
