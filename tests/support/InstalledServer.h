#pragma once

// The server installed for one run, the way a user's machine holds it: a copy
// of the built DLL in a folder of its own with a companion beside it under the
// companion's file name, the handler's class registered to that copy, and a
// sample file to right-click. The companion is a standby process that only
// has to be found running (the run plays the companion's part in-process on
// the sections), so the handler never starts one of its own.
//
// The DLL is loaded and driven the way a host drives it: its class object from
// DllGetClassObject, handlers from the class factory, DllCanUnloadNow asked
// directly. COM must be initialised on the threads that call in.

#include "platform/Raii.h"
#include "support/HandlerRegistration.h"
#include "support/LoadedServer.h"

#include <windows.h>
#include <shobjidl.h>

#include <memory>
#include <string>

class InstalledServer
{
  public:
    // folderName: the scratch folder to install into (emptied first).
    explicit InstalledServer(const wchar_t* folderName);
    ~InstalledServer();
    InstalledServer(const InstalledServer&) = delete;
    InstalledServer& operator=(const InstalledServer&) = delete;

    // Empty when everything is in place, otherwise what failed.
    const std::wstring& Failure() const { return failure; }

    const std::wstring& Folder() const { return folder; }
    const std::wstring& DllPath() const { return dllPath; }
    const std::wstring& SamplePath() const { return samplePath; }
    HMODULE Module() const { return server ? server->Module() : nullptr; }
    DWORD CompanionProcessId() const { return companionId; }

    // A new handler from the DLL's class factory (the factory is released
    // again, as a host does), initialised with the shell's data object for
    // the sample file. Null if any step fails.
    ComPtr<IContextMenu> NewHandler() const;
    // The same for path, with a data object made on the calling thread, in
    // that thread's own apartment.
    ComPtr<IContextMenu> NewHandlerFor(const std::wstring& path) const;
    // The same through COM's own activation from the registration.
    ComPtr<IContextMenu> NewHandlerThroughCom() const;

    // The DLL's own answer; E_UNEXPECTED once it is no longer loaded.
    HRESULT CanUnloadNow() const;

    // The standby companion replaced by a new process (started first, so that
    // it never reuses the old one's identifier); false when it does not start.
    bool ReplaceCompanion();
    // Stops the standby companion: no process of the companion runs until
    // the handler starts one or RestartCompanion is called.
    void StopCompanion();
    bool RestartCompanion();
    // Stops, by their process handles, the companions the handler started
    // from the installed copy (every process of it but the standby one);
    // returns how many.
    unsigned StopStartedCompanions();

    // Asks the DLL whether it may unload until it agrees or timeoutMs pass,
    // then lets go of it and waits (within the same limit) until the module
    // has left the process. True when it has.
    bool Unload(DWORD timeoutMs);

  private:
    bool Install();
    bool StartCompanion();
    bool WaitUntilCompanionVisible(DWORD timeoutMs) const;

    std::wstring failure;
    std::wstring folder;
    std::wstring dllPath;
    std::wstring samplePath;
    UniqueHandle companion;
    DWORD companionId = 0;
    std::unique_ptr<LoadedServer> server;
    ComPtr<IDataObject> selection;
};
