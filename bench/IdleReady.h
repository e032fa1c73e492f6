#pragma once

// How an idle process of the benchmark's crowd says that it has started: the
// crowd creates a manual-reset event named with the new process's identifier
// before it lets the process run, and the process sets it once it waits for
// its end. A process that finds no such event (started by someone else, or
// left behind by a crowd that gave up on it) carries on without.

#include <windows.h>

#include <string>

inline constexpr const wchar_t* IdleReadyEventPrefix = L"RiVudezerBenchIdleReady.";

inline std::wstring IdleReadyEventName(DWORD processId)
{
    return IdleReadyEventPrefix + std::to_wstring(processId);
}
