// Looks for the companion among the running processes.

#include "link/CompanionLink.h"

#include "link/LinkState.h"
#include "platform/ProcessListing.h"
#include "platform/Raii.h"

#include <windows.h>

#include <cwchar>

namespace
{
constexpr DWORD ImageUnits = 4096;

// Whether the process still runs and its executable bears the companion's
// file name. This alone decides; the names of the process listing only say
// which processes are worth the question. The image's path is one query,
// whatever the process has loaded: walking its modules to reach the first
// one reads the process's loader list, which costs more the more DLLs the
// companion loads (a desktop program loads dozens).
bool IsCompanionProcess(DWORD processId)
{
    UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, processId));
    // A process that has exited still answers for its image while anybody
    // holds a handle to it: it must still run.
    if (!process || WaitForSingleObject(process.Get(), 0) != WAIT_TIMEOUT)
        return false;
    // Far longer than any folder a handler is registered from.
    wchar_t image[ImageUnits] = {};
    DWORD length = ImageUnits;
    if (!QueryFullProcessImageNameW(process.Get(), 0, image, &length) || length == 0)
        return false;
    const wchar_t* baseName = image + length;
    while (baseName != image && baseName[-1] != L'\\' && baseName[-1] != L'/')
        --baseName;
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
