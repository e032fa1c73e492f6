#include "support/CompanionFolder.h"

#include "platform/Raii.h"
#include "support/HandlerRegistration.h"
#include "support/TestPaths.h"
#include "support/WaitUntil.h"

namespace
{
bool IsAlive(DWORD pid)
{
    if (pid == 0)
        return false;
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // An ended process can still be opened while someone holds a handle to it, so opening is not
    // enough; a zero wait that times out means it still runs.
    return process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}
} // namespace

CompanionFolder::CompanionFolder(const wchar_t* name) : dir(MakeScratchDir(name))
{
    CopyFileW((BinDir() + L"test_companion.exe").c_str(), (dir + L"RaVedozud.exe").c_str(), FALSE);
    Configure({});
}

void CompanionFolder::Configure(const std::vector<std::wstring>& options) const
{
    // The file is rewritten whole, so options from an earlier call are dropped and only these
    // three defaults return.
    std::wstring args =
        L"--log " + dir + L"log.txt\n--pid " + dir + L"pid.txt\n--lifetime-ms 120000\n";
    for (const std::wstring& option : options)
        args += option + L"\n";
    WriteTextFile(dir + L"RaVedozud.exe.args", args);
}

std::wstring CompanionFolder::WriteFile(const wchar_t* name, const std::wstring& text) const
{
    const std::wstring path = dir + name;
    WriteTextFile(path, text);
    return path;
}

CompanionFolder::~CompanionFolder()
{
    Stop();
    if (registered)
        Unregister();
}

void CompanionFolder::Register()
{
    registered = true;
    RegisterHandlerAt(dir + ServerDllFileName);
}

void CompanionFolder::Unregister()
{
    registered = false;
    RegDeleteKeyW(HKEY_CLASSES_ROOT, HandlerServerKey().c_str());
    // The class key goes too unless something else lives under it.
    RegDeleteKeyW(HKEY_CLASSES_ROOT, HandlerClassKey().c_str());
}

std::wstring CompanionFolder::Log() const
{
    return ReadTextFile(dir + L"log.txt");
}

void CompanionFolder::HideExecutable() const
{
    MoveFileW((dir + L"RaVedozud.exe").c_str(), (dir + L"RaVedozud.hidden").c_str());
}

void CompanionFolder::RestoreExecutable() const
{
    MoveFileW((dir + L"RaVedozud.hidden").c_str(), (dir + L"RaVedozud.exe").c_str());
}

DWORD CompanionFolder::LatestPid() const
{
    const std::wstring pids = ReadTextFile(dir + L"pid.txt");
    // With "120\r\n4568\r\n", end is 8 (the last digit), the break before it is at 4, start
    // becomes 5 and the result is 4568. A single line has no earlier break and starts at 0.
    size_t end = pids.find_last_not_of(L"\r\n");
    if (end == std::wstring::npos)
        return 0;
    size_t start = pids.find_last_of(L"\r\n", end);
    start = start == std::wstring::npos ? 0 : start + 1;
    return static_cast<DWORD>(_wtoi(pids.substr(start, end - start + 1).c_str()));
}

bool CompanionFolder::Start() const
{
    std::wstring command = L"\"" + dir + L"RaVedozud.exe\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool CompanionFolder::WaitUntilRunning(DWORD timeoutMs) const
{
    // The id is read again at each poll, since the companion may not have written it yet.
    return WaitUntil([this] { return IsAlive(LatestPid()); }, timeoutMs, 20);
}

bool CompanionFolder::WaitUntilStopped(DWORD timeoutMs) const
{
    const DWORD pid = LatestPid();
    if (pid == 0)
        return true;
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !process || WaitForSingleObject(process.Get(), timeoutMs) == WAIT_OBJECT_0;
}

void CompanionFolder::Stop() const
{
    const DWORD pid = LatestPid();
    if (pid == 0)
        return;
    // Holding the handle keeps the id from passing to another process between the check and the
    // termination.
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT)
    {
        TerminateProcess(process.Get(), 3);
        // TerminateProcess returns before the process is gone, so this waits up to 5 seconds for
        // its end.
        WaitForSingleObject(process.Get(), 5000);
    }
}
