// A companion that is only there to be found running: copied beside the DLL
// under the companion's file name, it keeps the handler from starting one of
// its own while benchmarks and robustness tests play the companion's part
// in-process. It opens no section and answers nothing.
//
//   standby_companion [--parent PID] [--lifetime-ms N] [--say-ready]
//
// It exits when the parent process ends or its lifetime (60 s unless given)
// runs out, whichever comes first, so that it never outlives the run that
// started it. With --say-ready it sets the event its starter made for it
// (bench/IdleReady.h) once it waits.

#include "IdleReady.h"
#include "platform/Raii.h"

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    DWORD parentId = 0;
    DWORD lifetimeMs = 60000;
    bool sayReady = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring option = argv[i];
        if (option == L"--say-ready")
            sayReady = true;
        else if (i + 1 < argc && option == L"--parent")
            parentId = static_cast<DWORD>(wcstoul(argv[++i], nullptr, 10));
        else if (i + 1 < argc && option == L"--lifetime-ms")
            lifetimeMs = static_cast<DWORD>(wcstoul(argv[++i], nullptr, 10));
    }

    const UniqueHandle parent(parentId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, parentId) : nullptr);
    if (sayReady)
    {
        const UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                            IdleReadyEventName(GetCurrentProcessId()).c_str()));
        if (ready)
            SetEvent(ready.Get());
    }
    if (!parent)
    {
        Sleep(lifetimeMs);
        return 0;
    }
    WaitForSingleObject(parent.Get(), lifetimeMs);
    return 0;
}
