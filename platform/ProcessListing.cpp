#include "platform/ProcessListing.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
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

bool ListedProcess::ImageNameIs(const wchar_t* name) const noexcept
{
    return imageName != nullptr && wcslen(name) == imageNameUnits &&
           _wcsnicmp(imageName, name, imageNameUnits) == 0;
}

ProcessListing::ProcessListing() noexcept
{
    ULONG size = std::max(lastBufferBytes.load(), FirstBufferBytes);
    for (int attempt = 0; attempt < Attempts && size <= LargestBufferBytes; ++attempt)
    {
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
        if (!buffer)
            return;
        ULONG needed = 0;
        const NTSTATUS status =
            NtQuerySystemInformation(SystemProcessInformation, buffer.get(), size, &needed);
        if (NT_SUCCESS(status))
        {
            buffer_ = std::move(buffer);
            bytes_ = std::min(needed != 0 ? needed : size, size);
            lastBufferBytes.store(size);
            return;
        }
        if (status != InfoLengthMismatch)
            return;
        // Processes come and go between two questions: a quarter to spare.
        const ULONG larger = std::max(needed, size);
        size = larger + larger / 4;
    }
}

bool ProcessListing::Next(ListedProcess& process) noexcept
{
    while (!done_ && buffer_ && offset_ + sizeof(SYSTEM_PROCESS_INFORMATION) <= bytes_)
    {
        const auto* entry =
            reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer_.get() + offset_);
        if (entry->NextEntryOffset == 0)
            done_ = true;
        else
            offset_ += entry->NextEntryOffset;

        process.processId = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
        process.imageName = nullptr;
        process.imageNameUnits = 0;
        // A name that does not lie inside the listing is no name.
        const ULONG_PTR start = reinterpret_cast<ULONG_PTR>(buffer_.get());
        const ULONG_PTR name = reinterpret_cast<ULONG_PTR>(entry->ImageName.Buffer);
        if (name >= start && name - start <= bytes_ &&
            entry->ImageName.Length <= bytes_ - (name - start))
        {
            process.imageName = entry->ImageName.Buffer;
            process.imageNameUnits = entry->ImageName.Length / sizeof(wchar_t);
        }
        return true;
    }
    done_ = true;
    return false;
}
