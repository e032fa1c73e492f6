/*
 * Fills the process list with copies of one idle program, started on demand and stopped together
 * on destruction, and reads the system's process identifiers back in listing order.
 */
#include "ProcessCrowd.h"

#include "platform/ProcessListing.h"

#include "support/TestPaths.h"

#include <windows.h>

namespace
{
constexpr const wchar_t* IdleFileName = L"idle_process.exe";
constexpr const wchar_t* StandbyFileName = L"standby_companion.exe";
constexpr DWORD StopTimeoutMs = 5000;
} // namespace

// program is declared before folder and so initialised first, which is why both read the
// parameter.
ProcessCrowd::ProcessCrowd(const std::wstring& crowdFolder)
    : program(crowdFolder + IdleFileName), folder(crowdFolder)
{
    CopyFileW((BinDir() + StandbyFileName).c_str(), program.c_str(), FALSE);
}

ProcessCrowd::~ProcessCrowd()
{
    // Ends all of them before waiting on any, so their exits overlap.
    for (UniqueHandle& process : processes)
        TerminateProcess(process.Get(), 0);
    for (UniqueHandle& process : processes)
        WaitForSingleObject(process.Get(), StopTimeoutMs);
}

// count is a total: with 10 running, GrowTo(100) starts 90. After a failure those already started
// stay in the crowd.
bool ProcessCrowd::GrowTo(size_t count)
{
    while (processes.size() < count)
    {
        // A writable string, because CreateProcessW may modify its command line.
        std::wstring command = L"\"" + program + L"\" --parent " +
                               std::to_wstring(GetCurrentProcessId()) + L" --lifetime-ms 3600000";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // Without a console, so that each is one process (a hidden console
        // would add a console host process of its own).
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                            nullptr, folder.c_str(), &startup, &process))
            return false;
        const UniqueHandle thread(process.hThread);
        processes.emplace_back(process.hProcess);
    }
    return true;
}

std::vector<DWORD> RunningProcessIds()
{
    std::vector<DWORD> ids;
    FindListedProcess(
        [](void* context, const ListedProcess& process) {
            static_cast<std::vector<DWORD>*>(context)->push_back(process.processId);
            // Matches nothing, so the walk reaches the end of the listing.
            return false;
        },
        &ids);
    return ids;
}
