#pragma once

// What a process holds of the resources a leak would show in: kernel handles,
// menus (the only USER objects the handler makes) and private committed
// memory. Where the platform does not report a figure itself (Wine answers
// GetProcessHandleCount, GetGuiResources and the private usage of
// GetProcessMemoryInfo with 0), it is counted directly: handles by asking
// the handle table about every small handle value, menus by asking the USER
// handle table about every slot, private bytes by walking the address space.

#include <cstddef>
#include <string>

struct ResourceSample
{
    size_t handles = 0;
    size_t userObjects = 0;
    size_t privateBytes = 0;
    // Bytes in busy blocks of every heap of the process: the figure a leak of
    // small allocations shows in long before it commits another page.
    size_t heapBytes = 0;
    // The same for the C run-time's own heap alone, where every allocation
    // of the DLL's code (and of this process's C++ code) goes, and none of
    // the platform's own DLLs (COM, the shell, the XML parser) allocate: a
    // leak of the DLL's shows here apart from what the platform keeps.
    size_t runtimeHeapBytes = 0;
    size_t threads = 0;
};

ResourceSample SampleResources();

// ResourceSample::runtimeHeapBytes alone, which allocates nothing.
size_t RuntimeHeapBytesInUse();

// The live menus of this process alone, counted in the USER handle table;
// cheap enough to take around every single call under test.
size_t CountLiveMenus();

// How each figure was obtained, for a report: "reported" or "counted".
struct ResourceSources
{
    std::string handles;
    std::string userObjects;
    std::string privateBytes;
};

ResourceSources ResourceSourcesInUse();
