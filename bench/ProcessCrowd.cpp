#include "ProcessCrowd.h"

#include "BenchTable.h"
#include "IdleReady.h"
#include "Timing.h"

#include "platform/ProcessListing.h"

#include "support/TestPaths.h"

#include <algorithm>

namespace
{
constexpr const wchar_t* IdleFileName = L"idle_process.exe";
constexpr const wchar_t* StandbyFileName = L"standby_companion.exe";
constexpr DWORD StopTimeoutMs = 5000;
// How long a process may take to come up: far above the few milliseconds a
// start takes on a quiet machine, so that only a start that has gone wrong
// reaches it.
constexpr DWORD StartLimitMs = 30000;
// Tries of one start, the pause after the first failed one, doubled after
// each further one (0.25 + 0.5 + 1 + 2 s: time for the machine to give back
// what it was short of).
constexpr int StartTries = 5;
constexpr DWORD FirstRetryPauseMs = 250;
// Failures kept for the report.
constexpr size_t FailureTextLimit = 600;

bool HasEnded(HANDLE process)
{
    return WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
}

void Stop(HANDLE process)
{
    TerminateProcess(process, 0);
    WaitForSingleObject(process, StopTimeoutMs);
}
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

size_t ProcessCrowd::Running() const
{
    return static_cast<size_t>(
        std::count_if(processes.begin(), processes.end(),
                      [](const UniqueHandle& process) { return !HasEnded(process.Get()); }));
}

bool ProcessCrowd::GrowTo(size_t count)
{
    const double start = NowMs();
    const size_t before = processes.size();
    processes.erase(
        std::remove_if(processes.begin(), processes.end(),
                       [](const UniqueHandle& process) { return HasEnded(process.Get()); }),
        processes.end());
    replaced += static_cast<unsigned>(before - processes.size());
    bool grown = true;
    while (processes.size() < count)
    {
        UniqueHandle process = StartOne();
        if (!process)
        {
            grown = false;
            break;
        }
        processes.push_back(std::move(process));
    }
    lastGrowthMs = NowMs() - start;
    return grown;
}

UniqueHandle ProcessCrowd::StartOne()
{
    DWORD pauseMs = FirstRetryPauseMs;
    for (int attempt = 0; attempt < StartTries; ++attempt)
    {
        if (attempt != 0)
        {
            ++retriedStarts;
            Sleep(pauseMs);
            pauseMs *= 2;
        }
        if (UniqueHandle process = TryStart())
            return process;
    }
    return {};
}

UniqueHandle ProcessCrowd::TryStart()
{
    std::wstring command = L"\"" + program + L"\" --parent " +
                           std::to_wstring(GetCurrentProcessId()) +
                           L" --lifetime-ms 3600000 --say-ready";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // Without a console, so that each is one process (a hidden console would
    // add a console host process of its own); suspended until its event is
    // there to be set.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, folder.c_str(), &startup,
                        &started))
    {
        NoteFailure(Format("CreateProcessW error %lu", GetLastError()));
        return {};
    }
    UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    const UniqueHandle ready(
        CreateEventW(nullptr, TRUE, FALSE, IdleReadyEventName(started.dwProcessId).c_str()));
    if (!ready)
    {
        NoteFailure(Format("CreateEventW error %lu", GetLastError()));
        Stop(process.Get());
        return {};
    }
    if (ResumeThread(thread.Get()) == static_cast<DWORD>(-1))
    {
        NoteFailure(Format("ResumeThread error %lu", GetLastError()));
        Stop(process.Get());
        return {};
    }
    const HANDLE waited[] = {ready.Get(), process.Get()};
    const double start = NowMs();
    switch (WaitForMultipleObjects(2, waited, FALSE, StartLimitMs))
    {
    case WAIT_OBJECT_0:
        return process;
    case WAIT_OBJECT_0 + 1: {
        DWORD code = 0;
        GetExitCodeProcess(process.Get(), &code);
        NoteFailure(
            Format("ended before it was up, exit code 0x%lX after %.0f ms", code, NowMs() - start));
        return {};
    }
    default:
        NoteFailure(Format("not up after %lu ms", StartLimitMs));
        Stop(process.Get());
        return {};
    }
}

void ProcessCrowd::NoteFailure(const std::string& what)
{
    failures = what + (failures.empty() ? "" : "; ") + failures;
    if (failures.size() > FailureTextLimit)
        failures.resize(FailureTextLimit);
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
