#pragma once

// The kernel handles this process holds, counted by the type of object each
// names ("Event", "Thread", "Key", "Semaphore", ...), so that a leak says what
// it is. The handles are listed by the platform's system handle table
// (NtQuerySystemInformation) and each is named by NtQueryObject; where the
// table cannot be had, every small handle value is probed instead.

#include <cstddef>
#include <map>
#include <string>

using HandleCensus = std::map<std::wstring, size_t>;

HandleCensus TakeHandleCensus();

size_t TotalHandles(const HandleCensus& census);

// Per type, how many more later holds than earlier (types that grew only).
HandleCensus HandleGrowth(const HandleCensus& earlier, const HandleCensus& later);

// "Event 3, Thread 1", or "none".
std::string DescribeHandles(const HandleCensus& census);
