/*
 * Sets up copies of the test program, starts or adopts processes, and ends them through their
 * handles. OwnedProcess holds one handle from Start or FromPidFile until End. EndProcessesUnder
 * finds processes by image path instead and hands each match to a temporary OwnedProcess, so both
 * routes share one way of ending.
 */
#include "CompanionProcesses.h"

#include "support/TestPaths.h"

#include <psapi.h>

#include <cwchar>
#include <cwctype>

std::wstring InstallCompanionCopy(const std::wstring& dir, const std::wstring& name,
                                  const std::vector<std::wstring>& options)
{
    const std::wstring path = dir + name;
    CopyFileW((BinDir() + L"test_companion.exe").c_str(), path.c_str(), FALSE);
    std::wstring args;
    for (const std::wstring& option : options)
        args += option + L"\n";
    // The suffix follows the full file name: Other.exe gets Other.exe.args. Without options the
    // file is written empty.
    WriteTextFile(path + L".args", args);
    return path;
}

OwnedProcess OwnedProcess::Start(const std::wstring& commandLine)
{
    std::wstring command = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return {};
    const UniqueHandle thread(process.hThread);
    return OwnedProcess(process.hProcess);
}

OwnedProcess OwnedProcess::FromPidFile(const std::wstring& pidFile, DWORD timeoutMs)
{
    // Waiting for the line break keeps a half-written number from being parsed as another
    // process's identifier.
    if (!WaitForLine(pidFile, timeoutMs))
        return {};
    const DWORD processId = static_cast<DWORD>(_wtoi(ReadTextFile(pidFile).c_str()));
    return OwnedProcess(
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, processId));
}

// On a timeout or without a process, exitCode keeps the caller's value.
bool OwnedProcess::WaitForExit(DWORD timeoutMs, DWORD& exitCode) const
{
    if (!process || WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(process.Get(), &exitCode) != FALSE;
}

void OwnedProcess::End()
{
    if (!process)
        return;
    // A process that has already exited keeps its own exit code. Termination completes
    // asynchronously, hence the second wait; the reset then makes a repeated End do nothing.
    if (WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT)
    {
        TerminateProcess(process.Get(), 3);
        WaitForSingleObject(process.Get(), 5000);
    }
    process.Reset();
}

void EndProcessesUnder(const std::wstring& dir)
{
    DWORD ids[1024] = {};
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof(ids), &bytes))
        return;
    // EnumProcesses reports bytes, so 400 means 100 identifiers; at most 1024 are examined.
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i)
    {
        UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE |
                                             PROCESS_TERMINATE,
                                         FALSE, ids[i]));
        if (!process)
            continue;
        wchar_t image[MAX_PATH] = {};
        if (GetModuleFileNameExW(process.Get(), nullptr, image, MAX_PATH) == 0)
            continue;
        // This is a plain prefix match ignoring case, so a folder needs its trailing backslash:
        // C:\run would also match C:\run2\a.exe. A full executable path works too. Release passes
        // the handle on so that it is closed once.
        if (_wcsnicmp(image, dir.c_str(), dir.size()) == 0)
            OwnedProcess(process.Release()).End();
    }
}

bool WaitForLine(const std::wstring& path, DWORD timeoutMs)
{
    return WaitUntil([&] { return ReadTextFile(path).find(L'\n') != std::wstring::npos; },
                     timeoutMs);
}
