#pragma once

// What the installer tests compare and share: the registry an install may
// touch as sorted lines, single values, a program that keeps a DLL loaded,
// and the files an upgrade sets aside.

#include "support/Installation.h"
#include "support/TestText.h"

#include <windows.h>

#include <string>
#include <vector>

// Every key and value under base\path, one line each ("HKLM\...\key [name] =
// value"), in the registry's view named by view (0: the program's own,
// KEY_WOW64_32KEY: the 32-bit one); nothing when the key does not exist.
std::vector<std::wstring> Dump(HKEY base, const std::wstring& label, const std::wstring& path,
                               REGSAM view = 0);

// Everything an install may touch: all of the user's classes, the machine's
// keys of this server and of the file and folder classes, and the approved
// list, the machine's in both registry views; sorted.
std::vector<std::wstring> RegistryState();

// A string value, or "(none)"; ReadString32 reads the registry's 32-bit view,
// where the 32-bit DLL is registered.
std::wstring ReadString(HKEY base, const std::wstring& path, const wchar_t* name);
std::wstring ReadString32(HKEY base, const std::wstring& path, const wchar_t* name);

// Deletes path and then its parents up to "Software\Classes" while they hold
// nothing, so that every test starts from the state of a fresh profile
// rather than from an empty key list an earlier run left.
void RemoveEmptyChain(HKEY base, std::wstring path);

// Makes the keys every Windows profile and machine has and removes what
// earlier runs left empty, so that an installer's tidying of emptied keys
// meets what it meets on Windows.
void StartFromFreshProfile();

// The lines of one state that the other lacks, as failures.
void ExpectSameState(const std::vector<std::wstring>& before,
                     const std::vector<std::wstring>& after);

// The volume's identifier of the file at path (0 when it does not exist):
// tells a file that was replaced from one that was kept.
unsigned long long FileIndex(const std::wstring& path);

// Forgets and deletes the copies set aside for deletion at the next restart
// below folder, as the restart would.
void RemovePendingDeletions(const std::wstring& folder);

// The bin folder of the 32-bit tree whose DLL the packages carry (from the
// environment, with its final backslash), where a 32-bit hold_dll.exe is;
// empty when the build was given no 32-bit DLL.
std::wstring X86BinDir();

// A running hold_dll.exe with the DLL loaded; ended when this goes. The
// holder is the build's own (64-bit) unless another is named.
class HeldDll
{
  public:
    explicit HeldDll(const std::wstring& dll, const std::wstring& holder = {});
    ~HeldDll();
    HeldDll(const HeldDll&) = delete;
    HeldDll& operator=(const HeldDll&) = delete;
    bool Loaded() const { return loaded; }

  private:
    UniqueHandle process;
    bool loaded = false;
};
