#pragma once

// A folder that looks like an installation to the handler: the DLL's
// registered InprocServer32 value points into it, and it holds a companion
// (a copy of test_companion.exe named RaVedozud.exe) that the handler starts
// by itself. The companion logs every request it sees and never answers; the
// test answers through the sections.

#include <windows.h>

#include <string>
#include <vector>

class CompanionFolder
{
  public:
    explicit CompanionFolder(const wchar_t* name);
    ~CompanionFolder();
    CompanionFolder(const CompanionFolder&) = delete;
    CompanionFolder& operator=(const CompanionFolder&) = delete;

    const std::wstring& Dir() const { return dir; }

    // The companion's options (test_companion's, one per entry: "--name
    // value") on top of its log, pid file and lifetime; for the companion
    // started next.
    void Configure(const std::vector<std::wstring>& options) const;
    // Writes text into a file of this folder and returns its path.
    std::wstring WriteFile(const wchar_t* name, const std::wstring& text) const;

    // Points HKCR\CLSID\{handler}\InprocServer32 at this folder, and removes
    // that value again; the folder removes it when it goes, too, so that no
    // later test program in the same prefix finds the class registered.
    void Register();
    void Unregister();

    // Every request the companion has seen, one per line.
    std::wstring Log() const;

    // Takes the executable away (and puts it back), for a companion that
    // cannot be started.
    void HideExecutable() const;
    void RestoreExecutable() const;

    // Starts a companion from this folder as the shell starts it (no
    // arguments: its options come from the .args file); false when it could
    // not be started.
    bool Start() const;

    // The most recently started companion from this folder.
    bool WaitUntilRunning(DWORD timeoutMs) const;
    bool WaitUntilStopped(DWORD timeoutMs) const;
    // Ends a companion that is still running, by its process handle.
    void Stop() const;

  private:
    DWORD LatestPid() const;

    std::wstring dir;
    bool registered = false;
};
