#pragma once

// The companion's process as the link found it running, or started it: a
// handle to wait on and the process's identifier. While the handle is open
// the identifier names this process and no other (the system reuses an
// identifier only once every handle to its process is closed), so whatever
// names it (the companion's own state section, link/CompanionStateView.h) is
// this very process's word. Shared by the exchange that watched it, the menu
// it served (link/MenuConversation.h) and the channel; immutable.

#include "platform/Raii.h"

#include <windows.h>

#include <memory>
#include <utility>

class CompanionProcess
{
  public:
    // process: opened with SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION.
    explicit CompanionProcess(UniqueHandle process) noexcept
        : handle(std::move(process)), id(handle ? GetProcessId(handle.Get()) : 0)
    {
    }
    CompanionProcess(const CompanionProcess&) = delete;
    CompanionProcess& operator=(const CompanionProcess&) = delete;

    // A handle to wait on for the process's end; valid for the object's life.
    HANDLE Handle() const noexcept { return handle.Get(); }
    DWORD Id() const noexcept { return id; }
    // True once the process has ended (it is not waited for).
    bool HasEnded() const noexcept { return WaitForSingleObject(handle.Get(), 0) == WAIT_OBJECT_0; }

    // The process behind process, null when there is none or no memory for
    // it.
    static std::shared_ptr<const CompanionProcess> Of(UniqueHandle process) noexcept
    {
        if (!process)
            return nullptr;
        try
        {
            return std::make_shared<const CompanionProcess>(std::move(process));
        }
        catch (...)
        {
            // Without memory for it the process is not watched: the handle
            // closes with the argument.
            return nullptr;
        }
    }

  private:
    const UniqueHandle handle;
    const DWORD id;
};
