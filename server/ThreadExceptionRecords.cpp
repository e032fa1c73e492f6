#include "server/ThreadExceptionRecords.h"

#include <windows.h>

#include <atomic>
#include <cstddef>

#if defined(__GLIBCXX__)

namespace
{
// The ABI's __cxa_eh_globals: the stack of exceptions being handled and the
// count of those thrown and not yet caught, with a spare word the run-time
// never reads, so that a layout with one more member still fits.
struct ExceptionGlobals
{
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
    void* spare;
};

struct Record
{
    ExceptionGlobals globals;
    Record* previous;
    Record* next;
};

constexpr DWORD NoSlot = TLS_OUT_OF_INDEXES;

std::atomic<DWORD> slot{NoSlot};
// Guards the list; held only to link or unlink one record, or to free them
// all at unload. A slim lock needs no handle.
SRWLOCK listLock = SRWLOCK_INIT;
Record* records = nullptr;
// For a thread whose record cannot be made (no slot, no memory): shared, so
// two such threads that throw at once would confuse each other's handling,
// where the run-time's own thread-locals would end the process.
ExceptionGlobals sharedFallback = {};

DWORD Slot() noexcept
{
    DWORD current = slot.load(std::memory_order_acquire);
    if (current != NoSlot)
        return current;
    const DWORD fresh = TlsAlloc();
    if (fresh == NoSlot)
        return NoSlot;
    if (!slot.compare_exchange_strong(current, fresh, std::memory_order_acq_rel))
    {
        // Another thread's slot came first.
        TlsFree(fresh);
        return current;
    }
    return fresh;
}

ExceptionGlobals* ThisThreadsGlobals() noexcept
{
    const DWORD index = Slot();
    if (index == NoSlot)
        return &sharedFallback;
    // TlsGetValue sets the last error to success; the run-time may be
    // throwing for a caller that reads it.
    const DWORD lastError = GetLastError();
    auto* record = static_cast<Record*>(TlsGetValue(index));
    if (record == nullptr)
    {
        record =
            static_cast<Record*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Record)));
        if (record == nullptr || !TlsSetValue(index, record))
        {
            if (record != nullptr)
                HeapFree(GetProcessHeap(), 0, record);
            SetLastError(lastError);
            return &sharedFallback;
        }
        AcquireSRWLockExclusive(&listLock);
        record->next = records;
        if (records != nullptr)
            records->previous = record;
        records = record;
        ReleaseSRWLockExclusive(&listLock);
    }
    SetLastError(lastError);
    return &record->globals;
}
} // namespace

extern "C" ExceptionGlobals* __cxa_get_globals() noexcept
{
    return ThisThreadsGlobals();
}

extern "C" ExceptionGlobals* __cxa_get_globals_fast() noexcept
{
    return ThisThreadsGlobals();
}

void ReleaseThisThreadsExceptionRecord() noexcept
{
    const DWORD index = slot.load(std::memory_order_acquire);
    if (index == NoSlot)
        return;
    auto* record = static_cast<Record*>(TlsGetValue(index));
    if (record == nullptr)
        return;
    TlsSetValue(index, nullptr);
    AcquireSRWLockExclusive(&listLock);
    if (record->previous != nullptr)
        record->previous->next = record->next;
    else
        records = record->next;
    if (record->next != nullptr)
        record->next->previous = record->previous;
    ReleaseSRWLockExclusive(&listLock);
    HeapFree(GetProcessHeap(), 0, record);
}

void ReleaseEveryExceptionRecord() noexcept
{
    AcquireSRWLockExclusive(&listLock);
    Record* record = records;
    records = nullptr;
    ReleaseSRWLockExclusive(&listLock);
    while (record != nullptr)
    {
        Record* const next = record->next;
        HeapFree(GetProcessHeap(), 0, record);
        record = next;
    }
    const DWORD index = slot.exchange(NoSlot);
    if (index != NoSlot)
        TlsFree(index);
}

#else

// Another C++ library keeps its own records, and frees them itself.
void ReleaseThisThreadsExceptionRecord() noexcept {}
void ReleaseEveryExceptionRecord() noexcept {}

#endif
