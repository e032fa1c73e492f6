#pragma once

// The kit's owners of the system resources it holds: a kernel handle, and a
// named section mapped whole. One owner per resource, released in one
// place. They are the kit's own, inside its namespace, because the static
// library a vendor links defines no name outside it.

#include <windows.h>

#include <utility>

namespace rvkit
{
class KitHandle
{
  public:
    KitHandle() noexcept = default;
    explicit KitHandle(HANDLE owned) noexcept : handle(owned) {}
    KitHandle(KitHandle&& other) noexcept : handle(other.Release()) {}
    KitHandle& operator=(KitHandle&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    KitHandle(const KitHandle&) = delete;
    KitHandle& operator=(const KitHandle&) = delete;
    ~KitHandle() { Reset(); }

    HANDLE Get() const noexcept { return handle; }
    explicit operator bool() const noexcept { return handle != nullptr; }
    HANDLE Release() noexcept { return std::exchange(handle, nullptr); }
    void Reset(HANDLE replacement = nullptr) noexcept
    {
        HANDLE old = std::exchange(handle, replacement);
        if (old != nullptr && old != INVALID_HANDLE_VALUE)
            CloseHandle(old);
    }

  private:
    HANDLE handle = nullptr;
};

// A named section backed by the paging file: created, or opened when it
// exists, and mapped. An existing section smaller than bytes (an older
// party made it) is mapped at fallbackBytes when that is given.
class KitSection
{
  public:
    KitSection() noexcept = default;
    KitSection(const wchar_t* name, DWORD bytes, DWORD fallbackBytes = 0) noexcept
    {
        section.Reset(
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name));
        if (!section)
        {
            error = GetLastError();
            return;
        }
        view = MapViewOfFile(section.Get(), FILE_MAP_ALL_ACCESS, 0, 0, bytes);
        mapped = bytes;
        if (view == nullptr && fallbackBytes != 0)
        {
            view = MapViewOfFile(section.Get(), FILE_MAP_ALL_ACCESS, 0, 0, fallbackBytes);
            mapped = fallbackBytes;
        }
        if (view == nullptr)
        {
            error = GetLastError();
            mapped = 0;
        }
    }
    KitSection(KitSection&& other) noexcept
        : section(std::move(other.section)), view(std::exchange(other.view, nullptr)),
          mapped(std::exchange(other.mapped, 0)), error(other.error)
    {
    }
    KitSection& operator=(KitSection&& other) noexcept
    {
        Reset();
        section = std::move(other.section);
        view = std::exchange(other.view, nullptr);
        mapped = std::exchange(other.mapped, 0);
        error = other.error;
        return *this;
    }
    KitSection(const KitSection&) = delete;
    KitSection& operator=(const KitSection&) = delete;
    ~KitSection() { Reset(); }

    explicit operator bool() const noexcept { return view != nullptr; }
    template <typename T> T* As() const noexcept { return static_cast<T*>(view); }
    DWORD MappedBytes() const noexcept { return mapped; }
    DWORD Error() const noexcept { return error; }

    // Unmaps the view, then closes the section.
    void Reset() noexcept
    {
        if (view != nullptr)
            UnmapViewOfFile(view);
        view = nullptr;
        mapped = 0;
        section.Reset();
    }

  private:
    KitHandle section;
    void* view = nullptr;
    DWORD mapped = 0;
    DWORD error = 0;
};
} // namespace rvkit
