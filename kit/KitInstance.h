#pragma once

// One instance per logon, and the installers' --stop and --uninstall. The
// running instance owns a named mutex, publishes its process identifier in a
// small named section, and watches a named event that --stop signals. The
// mutex is owned by a thread of the kit's, which holds it from the claim to
// the release, so that any thread of the program may claim the instance and
// any may release it. --stop waits until the instance's process has ended,
// not only until the mutex is free, since a program may go on with its own
// shutdown after it lets go of the instance. The names are the ones the
// reference companion has always used, so that either kind of instance stops
// the other.

#include "kit/KitHandles.h"

#include <windows.h>

#include <cstdint>

namespace rvkit
{
class KitInstance
{
  public:
    KitInstance() = default;
    ~KitInstance() { Release(); }
    KitInstance(const KitInstance&) = delete;
    KitInstance& operator=(const KitInstance&) = delete;

    // RVKIT_OK, RVKIT_E_ALREADY_RUNNING, RVKIT_E_STATE (held already),
    // RVKIT_E_RESOURCES.
    int32_t Claim(DWORD& systemError);
    void Release();
    // The event a --stop signals; null without the instance.
    HANDLE StopRequest() const { return stopRequest.Get(); }

  private:
    static DWORD WINAPI HolderMain(void* self);

    KitHandle holder;  // the thread that owns the mutex
    KitHandle claimed; // set by it once it has decided
    KitHandle release; // set to make it let go
    KitHandle stopRequest;
    int32_t claimResult = 0;
    DWORD claimError = 0;
};

// RvKitHandleCommandLine's work.
int32_t HandleInstallerCommandLine(const wchar_t* commandLine, uint32_t* installer,
                                   uint32_t* exitCode);
} // namespace rvkit
