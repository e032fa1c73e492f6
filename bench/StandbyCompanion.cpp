// A companion that is only there to be found running: copied beside the DLL
// under the companion's file name, it keeps the handler from starting one of
// its own while benchmarks and robustness tests play the companion's part
// in-process. It opens no section and answers nothing.
//
//   standby_companion [--parent PID] [--lifetime-ms N]
//
// It exits when the parent process ends or its lifetime (60 s unless given)
// runs out, whichever comes first, so that it never outlives the run that
// started it.

#include "platform/Raii.h"

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    DWORD parentId = 0;
    DWORD lifetimeMs = 60000;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::wstring option = argv[i];
        if (option == L"--parent")
            parentId = static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10));
        else if (option == L"--lifetime-ms")
            lifetimeMs = static_cast<DWORD>(wcstoul(argv[i + 1], nullptr, 10));
    }

    const UniqueHandle parent(parentId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, parentId) : nullptr);
    if (!parent)
    {
        Sleep(lifetimeMs);
        return 0;
    }
    WaitForSingleObject(parent.Get(), lifetimeMs);
    return 0;
}
