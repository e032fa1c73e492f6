#pragma once

// Idle processes that stand for the other programs of a busy desktop: copies
// of the standby companion under a file name of their own, each a real
// process of the same Wine server that the handler's search has to look at.
// They exit with this process at the latest; the crowd stops them by their
// process handles when it goes.

#include "platform/Raii.h"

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

    // Starts processes until count of them run; false when one does not
    // start.
    bool GrowTo(size_t count);
    size_t Size() const { return processes.size(); }

  private:
    std::wstring program;
    std::wstring folder;
    std::vector<UniqueHandle> processes;
};

// The processes the system lists now, through the listing the companion
// search walks and in its order.
std::vector<DWORD> RunningProcessIds();
