#pragma once

// A named section backed by the paging file, mapped whole: how the handler,
// the companion and the tests' stand-ins each reach the two sections of the
// channel. Whoever comes first creates the section; the others open it by its
// name. Without a section or a view the holder is empty, and users leave the
// memory alone.

#include "platform/Raii.h"

#include <windows.h>

class SharedSection
{
  public:
    SharedSection() = default;
    // Creates the section, or opens it when it exists already, with default
    // security and read-write access, and maps all bytes of it.
    SharedSection(const wchar_t* name, DWORD bytes) noexcept
    {
        section.Reset(
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name));
        if (section)
            view.Reset(MapViewOfFile(section.Get(), FILE_MAP_ALL_ACCESS, 0, 0, bytes));
    }

    explicit operator bool() const noexcept { return static_cast<bool>(view); }
    template <typename T> T* As() const noexcept { return view.As<T>(); }

    // Unmaps the view, then closes the section.
    void Reset() noexcept
    {
        view.Reset();
        section.Reset();
    }

  private:
    UniqueHandle section;
    MappedView view;
};
