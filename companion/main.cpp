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
// The menu definition (RaVedozud.menu) and the log (RaVedozud.log) are beside
// the executable.

#include "companion/Companion.h"
#include "companion/CompanionInstance.h"

#include <windows.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool stop = argv != nullptr && argc >= 2 && wcscmp(argv[1], L"--stop") == 0;
    const bool uninstall = argv != nullptr && argc >= 2 && wcscmp(argv[1], L"--uninstall") == 0;
    if (argv != nullptr)
        LocalFree(argv);
    if (stop)
        return StopRunningInstance(10000);
    if (uninstall)
    {
        // The log is written only by the running instance, so it can go
        // once that has stopped; a log that stays is not worth failing for.
        const int stopped = StopRunningInstance(10000);
        if (stopped != 2)
            DeleteFileW(PathsBesideExecutable().log.c_str());
        return stopped;
    }

    CompanionInstance instance;
    if (!instance.IsOnlyInstance())
        return 0;
    try
    {
        Companion companion(PathsBesideExecutable());
        return companion.Run(instance.StopEvent());
    }
    catch (...)
    {
        // Out of memory: leave with an error code rather than an abort
        // dialog the user did not ask for.
        return 3;
    }
}
