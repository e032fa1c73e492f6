#pragma once

// Benchmarks through the installed DLL, driven as Explorer drives it, with
// this process playing the companion on the two sections.

#include "BenchTable.h"
#include "support/InstalledServer.h"

#include "support/PeerSections.h"

#include <string>
#include <vector>

// QueryContextMenu's wall time against the 100 ms reply poll, with a
// companion thread that answers each menu request the moment it sees it.
BenchRow MeasureRightClickLatency(const InstalledServer& server, PeerSections& peer);

// The same with 10, 100 and 300 idle processes running beside the companion,
// in three cases each: the companion where the handler last found it, the
// companion under a new process identifier, and no companion at all (the
// handler starts one, stopped again off the clock). One row per case and
// count; the server's companion runs again at the end.
std::vector<BenchRow> MeasureRightClickScaling(InstalledServer& server, PeerSections& peer);

// The menu request the handler sends for the server's sample file, taken
// from one right-click.
std::wstring CaptureMenuRequest(const InstalledServer& server, PeerSections& peer);

// Whole right-click cycles (create, initialise, query, an update applied by
// the update thread, invoke, release, unload query) with the reply placed
// beforehand as the late answer to the very request the handler sends, and a
// companion that signals as the kit does; handles, USER objects and private
// bytes after a warm-up and at the end. One row per figure.
std::vector<BenchRow> MeasureResourceGrowth(const InstalledServer& server, PeerSections& peer,
                                            unsigned warmUpCycles, unsigned cycles);
