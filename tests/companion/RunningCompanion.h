#pragma once

// A real RaVedozud.exe, copied into a scratch folder with a menu definition
// of the test's own, started the way the handler starts it (no arguments) and
// stopped through its own stop request. The destructor ends it by its process
// handle if it is still running.

#include "platform/Raii.h"

#include <string>

class RunningCompanion
{
  public:
    // definition null: no definition file at all.
    RunningCompanion(const wchar_t* scratchName, const wchar_t* definition);
    ~RunningCompanion();
    RunningCompanion(const RunningCompanion&) = delete;
    RunningCompanion& operator=(const RunningCompanion&) = delete;

    bool Start();
    // Runs "RaVedozud.exe --stop" and returns its exit code once the
    // companion has exited.
    int Stop();
    DWORD ExitCode() const;
    HANDLE Process() const { return process.Get(); }

    const std::wstring& Dir() const { return dir; }
    std::wstring Executable() const { return dir + L"RaVedozud.exe"; }
    std::wstring Log() const;
    bool WaitForLog(const std::wstring& part, DWORD timeoutMs) const;
    void WriteDefinition(const std::wstring& text);

  private:
    std::wstring dir;
    UniqueHandle process;
};
