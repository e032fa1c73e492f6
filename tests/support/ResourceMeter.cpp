#include "support/ResourceMeter.h"

#include "platform/Raii.h"

#include <windows.h>
#include <malloc.h>
#include <psapi.h>
#include <tlhelp32.h>

namespace
{
// Kernel handle values are multiples of 4; this covers 65535 open handles.
constexpr UINT_PTR LastProbedHandle = 0x40000;

size_t ReportedHandles()
{
    DWORD count = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

size_t CountedHandles()
{
    size_t count = 0;
    for (UINT_PTR value = 4; value < LastProbedHandle; value += 4)
    {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            ++count;
    }
    return count;
}

size_t ReportedUserObjects()
{
    return GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
}

size_t ReportedPrivateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof(counters)))
        return 0;
    return counters.PrivateUsage;
}

size_t CountedPrivateBytes()
{
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    const char* address = nullptr;
    while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region))
    {
        // Leaves out reserved ranges, mapped files and loaded images.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
        // Stops the walk if the next address does not advance, as when it wraps at the top of the
        // address space.
        if (next <= address)
            break;
        address = next;
    }
    return total;
}

size_t BusyBytes(HANDLE heap)
{
    if (!HeapLock(heap))
        return 0;
    size_t total = 0;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
    {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
            total += entry.cbData;
    }
    HeapUnlock(heap);
    return total;
}

size_t HeapBytesInUse()
{
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    size_t total = 0;
    for (DWORD i = 0; i < count && i < 256; ++i)
        total += BusyBytes(heaps[i]);
    return total;
}

size_t CountedThreads()
{
    // The snapshot covers the threads of the whole system whatever process is passed, so the loop
    // below filters by owner.
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return 0;
    size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry))
    {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    }
    return count;
}
} // namespace

// A USER handle whose upper word is zero names its slot in the handle table
// whatever the slot's current generation, so every live menu of the process
// answers IsMenu exactly once among the even slot values.
size_t CountLiveMenus()
{
    size_t count = 0;
    for (UINT_PTR slot = 0x20; slot <= 0xFFFE; slot += 2)
    {
        if (IsMenu(reinterpret_cast<HMENU>(slot)))
            ++count;
    }
    return count;
}

ResourceSample SampleResources()
{
    ResourceSample sample;
    sample.threads = CountedThreads();
    sample.handles = ReportedHandles();
    if (sample.handles == 0)
        sample.handles = CountedHandles();
    sample.userObjects = ReportedUserObjects();
    if (sample.userObjects == 0)
        sample.userObjects = CountLiveMenus();
    sample.heapBytes = HeapBytesInUse();
    sample.runtimeHeapBytes = RuntimeHeapBytesInUse();
    sample.privateBytes = ReportedPrivateBytes();
    if (sample.privateBytes == 0)
        sample.privateBytes = CountedPrivateBytes();
    return sample;
}

size_t RuntimeHeapBytesInUse()
{
    // The heap msvcrt's malloc and operator new allocate from.
    return BusyBytes(reinterpret_cast<HANDLE>(_get_heap_handle()));
}

ResourceSources ResourceSourcesInUse()
{
    ResourceSources sources;
    sources.handles = ReportedHandles() != 0 ? "GetProcessHandleCount" : "handle table probe";
    sources.userObjects = ReportedUserObjects() != 0 ? "GetGuiResources" : "live menus probe";
    sources.privateBytes = ReportedPrivateBytes() != 0 ? "PrivateUsage" : "private committed pages";
    return sources;
}
