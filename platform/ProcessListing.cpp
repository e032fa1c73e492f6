#include "platform/ProcessListing.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

namespace
{
constexpr NTSTATUS InfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
constexpr ULONG FirstBufferBytes = 64 * 1024;
// Past this the listing is given up rather than the memory taken.
constexpr ULONG LargestBufferBytes = 16 * 1024 * 1024;
constexpr int Attempts = 4;

// The size the last listing needed, so that the next one takes one call.
std::atomic<ULONG> lastBufferBytes{FirstBufferBytes};
} // namespace

DWORD FindListedProcess(bool (*accept)(void* context, const ListedProcess& process),
                        void* context) noexcept
{
    std::unique_ptr<BYTE[]> buffer;
    ULONG bytes = 0;
    ULONG size = std::max(lastBufferBytes.load(), FirstBufferBytes);
    for (int attempt = 0; !buffer && attempt < Attempts && size <= LargestBufferBytes; ++attempt)
    {
        buffer.reset(new (std::nothrow) BYTE[size]);
        if (!buffer)
            return 0;
        const NTSTATUS status =
            NtQuerySystemInformation(SystemProcessInformation, buffer.get(), size, &bytes);
        if (NT_SUCCESS(status))
        {
            bytes = std::min(bytes != 0 ? bytes : size, size);
            lastBufferBytes.store(size);
            break;
        }
        buffer.reset();
        if (status != InfoLengthMismatch)
            return 0;
        // Processes come and go between two questions: a quarter to spare.
        const ULONG larger = std::max(bytes, size);
        size = larger + larger / 4;
    }
    if (!buffer)
        return 0;

    const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(buffer.get());
    for (ULONG offset = 0; bytes >= sizeof(SYSTEM_PROCESS_INFORMATION) &&
                           offset <= bytes - sizeof(SYSTEM_PROCESS_INFORMATION);)
    {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(start + offset);
        ListedProcess process{
            static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId)), nullptr, 0};
        // A name that does not lie inside the listing is no name.
        const ULONG_PTR name = reinterpret_cast<ULONG_PTR>(entry->ImageName.Buffer);
        if (name >= start && name - start <= bytes &&
            entry->ImageName.Length <= bytes - (name - start))
        {
            process.imageName = entry->ImageName.Buffer;
            process.imageNameUnits = entry->ImageName.Length / sizeof(wchar_t);
        }
        if (accept(context, process))
            return process.processId;
        if (entry->NextEntryOffset == 0)
            break;
        offset += entry->NextEntryOffset;
    }
    return 0;
}
