#pragma once

// The companion kit's own cost: how often it looks at the sections and how
// much processor time it takes while nothing happens, and a right-click
// answered by the reference companion, which is built on it.

#include "BenchTable.h"
#include "support/InstalledServer.h"

#include <vector>

// The kit in this process, serving with no handler asking: looks a second
// from its own count. Then the reference companion RaVedozud.exe, idle: its
// processor time over a measured while, scaled to a minute. Then
// right-clicks through the installed DLL answered by that companion, against
// the 100 ms reply poll. The server's standby companion is stopped for the
// last rows and runs again at the end.
std::vector<BenchRow> MeasureKit(InstalledServer& server);
