#pragma once

// A host's day with the DLL, cycle by cycle: every cycle loads the DLL
// through COM's activation, makes a whole right-click (the menu from the
// companion's reply, an update applied by the update thread, a command),
// releases the handler and lets COM unload the DLL with
// CoFreeUnusedLibrariesEx(0, 0). This process plays the companion on the
// sections from a thread of its own. COM must be initialised (apartment) on
// the calling thread.

#include "support/InstalledServer.h"
#include "support/PeerSections.h"

#include <atomic>
#include <string>
#include <thread>

struct UnloadCycleTally
{
    unsigned built = 0;
    unsigned updated = 0;
    unsigned invoked = 0;
    unsigned unloaded = 0;
    unsigned failures = 0;

    // Every cycle did all of it.
    bool AllRan(unsigned cycles) const
    {
        return built == cycles && updated == cycles && invoked == cycles && unloaded == cycles &&
               failures == 0;
    }
};

class UnloadCycles
{
  public:
    // Lets go of the server's own hold on the DLL first, so that only COM
    // holds it; Ready() says whether the DLL left the process then.
    UnloadCycles(InstalledServer& server, PeerSections& peer);
    ~UnloadCycles();
    UnloadCycles(const UnloadCycles&) = delete;
    UnloadCycles& operator=(const UnloadCycles&) = delete;

    bool Ready() const { return ready_; }

    // Runs count cycles, adding to the tally.
    void Run(unsigned count);
    const UnloadCycleTally& Tally() const { return tally_; }

  private:
    void RunOne();
    void Companion();

    InstalledServer& server_;
    PeerSections& peer_;
    bool ready_ = false;
    unsigned index_ = 0;
    UnloadCycleTally tally_;
    // The companion's work for the current cycle: 0 none, 1 answer the menu
    // request, 2 write the update once the first reply has been taken.
    std::atomic<int> phase_{0};
    std::atomic<unsigned> variant_{0};
    std::atomic<bool> stop_{false};
    std::thread companion_;
};
