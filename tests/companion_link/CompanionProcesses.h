#pragma once

// Real companion processes for the link tests: copies of test_companion.exe
// under the companion's file name, each ended by the test through its own
// process handle.

#include "platform/Raii.h"
#include "support/WaitUntil.h"

#include <windows.h>

#include <string>
#include <vector>

// Copies test_companion.exe to dir + name and writes the options it reads
// when started without arguments (name + ".args", one option per line).
// Returns the copy's full path.
std::wstring InstallCompanionCopy(const std::wstring& dir, const std::wstring& name,
                                  const std::vector<std::wstring>& options);

// A process the test owns through its handle. When the owner goes, a process
// that is still running is terminated and waited for.
class OwnedProcess
{
  public:
    OwnedProcess() = default;
    explicit OwnedProcess(HANDLE owned) : process(owned) {}
    OwnedProcess(OwnedProcess&&) = default;
    OwnedProcess& operator=(OwnedProcess&&) = default;
    ~OwnedProcess() { End(); }

    // Runs commandLine; no owner when it cannot be started.
    static OwnedProcess Start(const std::wstring& commandLine);
    // Takes over the process whose identifier another process wrote into
    // pidFile (the test companion's --pid), once the file says it.
    static OwnedProcess FromPidFile(const std::wstring& pidFile, DWORD timeoutMs);

    explicit operator bool() const { return static_cast<bool>(process); }
    // True when the process ended within timeoutMs; its exit code goes to
    // exitCode.
    bool WaitForExit(DWORD timeoutMs, DWORD& exitCode) const;
    void End();

  private:
    UniqueHandle process;
};

// Terminates every process whose executable lies under dir, by its handle:
// the safety net for a process a failed test never got hold of.
void EndProcessesUnder(const std::wstring& dir);

// Waits until the file exists and holds at least one full line.
bool WaitForLine(const std::wstring& path, DWORD timeoutMs);
