#include "support/Installation.h"

#include "support/TestPaths.h"

#include <vector>

std::vector<std::wstring> AwkwardFolderNames()
{
    return {
        L"O'Brien",
        L"R&D ^caret^ wow! !bang! it's (x86)",
        L"100% a%off%b",
        L"Zo\u00EB \u00D8rsted \u0414\u043E\u043A\u0443\u043C\u0435\u043D\u0442\u044B "
        L"\u65E5\u672C",
    };
}

UniqueHandle StartProgram(const std::wstring& commandLine)
{
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return UniqueHandle();
    const UniqueHandle thread(process.hThread);
    return UniqueHandle(process.hProcess);
}

ProgramRun RunProgram(const std::wstring& commandLine, DWORD timeoutMs,
                      const std::wstring& workingDir)
{
    ProgramRun run;
    const std::wstring outputPath = MakeScratchDir(L"program-output") + L"output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    UniqueHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output)
        return run;
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output.Get();
    startup.hStdError = output.Get();
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &process))
        return run;
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(processHandle.Get(), timeoutMs) != WAIT_OBJECT_0)
    {
        TerminateProcess(processHandle.Get(), 98);
        WaitForSingleObject(processHandle.Get(), 5000);
    }
    GetExitCodeProcess(processHandle.Get(), &run.exitCode);
    output.Reset();
    run.output = ReadTextFile(outputPath);
    return run;
}

Installation::Installation(const wchar_t* name) : dir(MakeScratchDir(name))
{
    const std::wstring bin = BinDir();
    for (const wchar_t* file : {ServerDllFileName, L"RaVedozud.exe", L"RaVedozud.menu"})
        CopyFileW((bin + file).c_str(), (dir + file).c_str(), FALSE);
}

Installation::~Installation()
{
    StopCompanion();
}

std::wstring Installation::CompanionLog() const
{
    return ReadTextFile(dir + L"RaVedozud.log");
}

void Installation::WriteDefinition(const std::wstring& text) const
{
    WriteTextFile(dir + L"RaVedozud.menu", text);
}

int Installation::StopCompanion() const
{
    // Yields 98 when the request outlasts 20 seconds and the default 99 when the program cannot be
    // started.
    return static_cast<int>(RunProgram(L"\"" + Companion() + L"\" --stop", 20000).exitCode);
}
