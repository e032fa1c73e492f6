// RaVedozud.exe, the reference companion.
//
//   RaVedozud.exe          runs the companion (the handler starts it this way,
//                          with no arguments); a second instance leaves at once
//   RaVedozud.exe --stop   asks the running instance to stop and waits until
//                          it has exited; exit code 0 when it stopped, 1 when
//                          none was running, 2 when it did not stop in time
//   RaVedozud.exe --uninstall
//                          the same, and then deletes the log, for an
//                          uninstaller that removes the installation folder
//
// The companion kit keeps that contract; the menu definition (RaVedozud.menu)
// and the log (RaVedozud.log) are beside the executable.

#include "companion/Companion.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    uint32_t installer = RVKIT_INSTALLER_NONE;
    uint32_t exitCode = RVKIT_EXIT_STOPPED;
    RvKitHandleCommandLine(nullptr, &installer, &exitCode);
    switch (installer)
    {
    case RVKIT_INSTALLER_STOP:
        return static_cast<int>(exitCode);
    case RVKIT_INSTALLER_UNINSTALL:
        // The log is written only by the running instance, so it can go
        // once that has stopped; a log that stays is not worth failing for.
        if (exitCode != RVKIT_EXIT_NOT_IN_TIME)
            DeleteFileW(PathsBesideExecutable().log.c_str());
        return static_cast<int>(exitCode);
    default:
        break;
    }
    try
    {
        Companion companion(PathsBesideExecutable());
        return companion.Run();
    }
    catch (...)
    {
        // Out of memory: leave with an error code rather than an abort
        // dialog the user did not ask for.
        return 3;
    }
}
