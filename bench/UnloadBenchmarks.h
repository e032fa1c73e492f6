#pragma once

// The DLL loaded and unloaded through COM over and over in one process, as a
// long-running host does all day.

#include "BenchTable.h"
#include "support/InstalledServer.h"
#include "support/PeerSections.h"

#include <vector>

// warmUpCycles and then cycles load and unload cycles (support/UnloadCycles.h:
// a whole right-click with an update and a command, the release, then
// CoFreeUnusedLibrariesEx(0, 0)); handles by type, committed private memory
// and heap bytes after the warm-up, at half time and at the end. One row per
// figure. Lets go of the server's own hold on the DLL, so it runs last.
std::vector<BenchRow> MeasureUnloadCycles(InstalledServer& server, PeerSections& peer,
                                          unsigned warmUpCycles, unsigned cycles);
