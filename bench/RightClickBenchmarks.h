#pragma once

// Benchmarks through the installed DLL, driven as Explorer drives it, with
// this process playing the companion on the two sections.

#include "BenchTable.h"
#include "InstalledServer.h"

#include "support/PeerSections.h"

#include <vector>

// QueryContextMenu's wall time against the 100 ms reply poll, with a
// companion thread that answers each menu request the moment it sees it.
BenchRow MeasureRightClickLatency(const InstalledServer& server, PeerSections& peer);

// Whole right-click cycles (create, initialise, query, an update applied by
// the update thread, invoke, release, unload query) with the reply placed
// before the request; handles, USER objects and private bytes after a
// warm-up and at the end. One row per figure.
std::vector<BenchRow> MeasureResourceGrowth(const InstalledServer& server, PeerSections& peer,
                                            unsigned warmUpCycles, unsigned cycles);
