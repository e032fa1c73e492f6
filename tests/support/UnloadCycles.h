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

// What the companion answers each right-click with.
enum class CycleReply
{
    // A menu, then an update of one of its entries; a command is invoked.
    Menu,
    // A reply the handler cannot build a menu from: the menu builder throws
    // on the host's thread, and the handler adds nothing to the menu.
    Damaged,
};

struct UnloadCycleTally
{
    unsigned cycles = 0;
    unsigned built = 0; // the companion's menu, or nothing for a damaged reply
    unsigned updated = 0;
    unsigned invoked = 0;
    unsigned unloaded = 0;
    unsigned failures = 0;
};

class UnloadCycles
{
  public:
    // Lets go of the server's own hold on the DLL first, and COM's, so that
    // the first cycle loads it afresh; Ready() says whether the DLL left the
    // process then.
    UnloadCycles(InstalledServer& server, PeerSections& peer, CycleReply reply = CycleReply::Menu);
    ~UnloadCycles();
    UnloadCycles(const UnloadCycles&) = delete;
    UnloadCycles& operator=(const UnloadCycles&) = delete;

    bool Ready() const { return ready; }

    // Runs count cycles, adding to the tally.
    void Run(unsigned count);
    const UnloadCycleTally& Tally() const { return tally; }
    // Every cycle so far did all its reply asks for, and the DLL left.
    bool AllRan() const;

  private:
    void RunOne();
    // One right-click; the handler is released on return.
    void RightClick(unsigned variant);
    // Lets COM unload the DLL and counts the cycle as unloaded once it has
    // left the process.
    void Unload();
    // CoFreeUnusedLibrariesEx(0, 0); true once the DLL has left the process.
    bool LetComUnload();
    void Companion();

    InstalledServer& server;
    PeerSections& peer;
    const CycleReply reply;
    bool ready = false;
    unsigned index = 0;
    UnloadCycleTally tally;
    // The companion's work for the current cycle: 0 none, 1 answer the menu
    // request, 2 write the update once the first reply has been taken.
    std::atomic<int> phase{0};
    std::atomic<unsigned> variant{0};
    std::atomic<bool> stop{false};
    std::thread companion;
};
