#include "RunningCompanion.h"

#include "support/Installation.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

#include <vector>

RunningCompanion::RunningCompanion(const wchar_t* scratchName, const wchar_t* definition)
    : dir(MakeScratchDir(scratchName))
{
    CopyFileW((BinDir() + L"RaVedozud.exe").c_str(), Executable().c_str(), FALSE);
    if (definition != nullptr)
        WriteDefinition(definition);
}

RunningCompanion::~RunningCompanion()
{
    // A zero timeout only polls. The stop request goes first so that the companion can exit by
    // itself; termination follows only if it is still running.
    if (process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT)
    {
        Stop();
        if (WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT)
        {
            TerminateProcess(process.Get(), 99);
            WaitForSingleObject(process.Get(), 5000);
        }
    }
}

bool RunningCompanion::Start()
{
    process = StartProgram(L"\"" + Executable() + L"\"");
    return static_cast<bool>(process);
}

int RunningCompanion::Stop()
{
    UniqueHandle stopper = StartProgram(L"\"" + Executable() + L"\" --stop");
    if (!stopper)
        return -1;
    WaitForSingleObject(stopper.Get(), 20000);
    DWORD code = 99;
    GetExitCodeProcess(stopper.Get(), &code);
    if (process)
        WaitForSingleObject(process.Get(), 10000);
    return static_cast<int>(code);
}

// Gives 99 when nothing was started and STILL_ACTIVE (259) while the process runs.
DWORD RunningCompanion::ExitCode() const
{
    DWORD code = 99;
    if (process)
        GetExitCodeProcess(process.Get(), &code);
    return code;
}

std::wstring RunningCompanion::Log() const
{
    return ReadTextFile(dir + L"RaVedozud.log");
}

bool RunningCompanion::WaitForLog(const std::wstring& part, DWORD timeoutMs) const
{
    return WaitUntil([&] { return Log().find(part) != std::wstring::npos; }, timeoutMs, 20);
}

void RunningCompanion::WriteDefinition(const std::wstring& text)
{
    const std::wstring path = dir + L"RaVedozud.menu";
    WriteTextFile(path, text);
    // Make every rewrite visible to the companion's change check, however
    // coarse the file system's clock is.
    static ULONGLONG bump = 0;
    UniqueHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (file)
    {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER stamp{};
        stamp.LowPart = now.dwLowDateTime;
        stamp.HighPart = now.dwHighDateTime;
        // FILETIME counts 100-nanosecond units, so 10000000 is one second. The first write is
        // stamped one second ahead of the clock and the second two, so two writes at the same
        // instant still differ. The 64-bit sum carries into the high half.
        stamp.QuadPart += (++bump) * 10000000ULL;
        now.dwLowDateTime = stamp.LowPart;
        now.dwHighDateTime = stamp.HighPart;
        SetFileTime(file.Get(), nullptr, nullptr, &now);
    }
}
