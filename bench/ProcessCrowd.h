#pragma once

// Idle processes that stand for the other programs of a busy desktop: copies
// of the standby companion under a file name of their own, each a real
// process of the same Wine server that the handler's search has to look at.
// They exit with this process at the latest; the crowd stops them by their
// process handles when it goes.
//
// A start counts once the process says it is up and waiting (bench/
// IdleReady.h), so that nothing of its start-up is left to disturb what is
// timed next. On a busy machine a start can fail or a process can end before
// it is up (the system short of memory or address space, a process start
// that Wine gives up on): each start is tried again after a pause, a few
// times, and every failure is kept for the report.

#include "platform/Raii.h"

#include <windows.h>

#include <string>
#include <vector>

class ProcessCrowd
{
  public:
    // folder: where the idle program is copied to (with a trailing
    // backslash).
    explicit ProcessCrowd(const std::wstring& folder);
    ~ProcessCrowd();
    ProcessCrowd(const ProcessCrowd&) = delete;
    ProcessCrowd& operator=(const ProcessCrowd&) = delete;

    // Replaces the processes that have ended and starts more until count of
    // them run, each one up before the next starts; false when a start fails
    // every try (Failure() says why).
    bool GrowTo(size_t count);
    size_t Size() const { return processes.size(); }
    // The processes that still run now.
    size_t Running() const;

    // Starts that failed and were tried again, and processes found ended and
    // replaced, over the crowd's life.
    unsigned RetriedStarts() const { return retriedStarts; }
    unsigned Replaced() const { return replaced; }
    // What the failed starts met, the last one first; empty when none
    // failed.
    const std::string& Failures() const { return failures; }
    // Milliseconds the last GrowTo took.
    double LastGrowthMs() const { return lastGrowthMs; }

  private:
    // One process started and up; null after every try failed.
    UniqueHandle StartOne();
    // One try; null with what went wrong added to failures.
    UniqueHandle TryStart();
    void NoteFailure(const std::string& what);

    std::wstring program;
    std::wstring folder;
    std::vector<UniqueHandle> processes;
    unsigned retriedStarts = 0;
    unsigned replaced = 0;
    std::string failures;
    double lastGrowthMs = 0;
};

// The processes the system lists now, through the listing the companion
// search walks and in its order.
std::vector<DWORD> RunningProcessIds();
