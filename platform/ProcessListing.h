#pragma once

// The running processes, each with the base name of its image file, taken
// in one question to the system.
//
// Under Wine a toolhelp snapshot costs about as much as EnumProcesses, and
// walking it with Process32NextW as much again (each step maps the snapshot
// anew); EnumProcesses asks for the whole list several times over while its
// buffer grows. One call of NtQuerySystemInformation into a buffer large
// enough takes about a third of either, and carries the names with it.

#include <windows.h>

#include <memory>

struct ListedProcess
{
    DWORD processId;
    // Not terminated; imageNameUnits wide characters. Valid while the
    // listing lives.
    const wchar_t* imageName;
    size_t imageNameUnits;

    // Whether the image's base name is name, in any letter case.
    bool ImageNameIs(const wchar_t* name) const noexcept;
};

class ProcessListing
{
  public:
    // Takes the listing; an empty one when the system gives none.
    ProcessListing() noexcept;
    ProcessListing(const ProcessListing&) = delete;
    ProcessListing& operator=(const ProcessListing&) = delete;

    // The next listed process, the first on the first call; false past the
    // last.
    bool Next(ListedProcess& process) noexcept;

  private:
    std::unique_ptr<BYTE[]> buffer_;
    ULONG bytes_ = 0;
    ULONG offset_ = 0;
    bool done_ = false;
};
