#pragma once

// A real installation in a scratch folder of the test prefix: the DLL,
// the reference companion RaVedozud.exe and a menu definition side by side,
// the way the kit's installer lays them out, and programs run against it
// with their output captured.

#include "platform/Raii.h"
#include "support/TestPaths.h"

#include <string>
#include <vector>

struct ProgramRun
{
    DWORD exitCode = 99;
    std::wstring output;
};

// Folder names that break a path written carelessly into a command: a quote
// (C:\Users\O'Brien\, which a per-user install lives under), & ^ ! and %
// (cmd's operators, escape, delayed and repeated expansion; "%off%" names no
// variable, which a second expansion turns into nothing), parentheses,
// blanks, and letters beyond ASCII.
std::vector<std::wstring> AwkwardFolderNames();

// Starts a command line and returns its process without waiting for it;
// null when it cannot be started.
UniqueHandle StartProgram(const std::wstring& commandLine);

// Runs a command line to its end (at most timeoutMs) with its standard
// output and error in a file; the output is read back as UTF-8. The program
// runs in workingDir when one is given.
ProgramRun RunProgram(const std::wstring& commandLine, DWORD timeoutMs = 60000,
                      const std::wstring& workingDir = {});

class Installation
{
  public:
    explicit Installation(const wchar_t* name);
    // Stops the companion the handler started, if it runs.
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::wstring& Dir() const { return dir; }
    std::wstring Dll() const { return dir + ServerDllFileName; }
    std::wstring Companion() const { return dir + L"RaVedozud.exe"; }
    std::wstring CompanionLog() const;
    void WriteDefinition(const std::wstring& text) const;

    // The running companion's stop request; its exit code.
    int StopCompanion() const;

  private:
    std::wstring dir;
};
