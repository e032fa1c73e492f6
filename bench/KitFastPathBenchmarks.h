#pragma once

// The kit's fast path through the installed DLL, each row against the 100 ms
// the handler's looks used to cost: a live update from the moment a program
// on the kit posts it to the moment the host's menu shows it, a command from
// InvokeCommand's return to the program's command callback, and the Windows
// 11 menu's GetState(TRUE). The program is the benchmark's probe companion
// (bench/KitProbeCompanion.cpp), run in place of the standby companion.

#include "BenchTable.h"
#include "support/InstalledServer.h"

#include <vector>

std::vector<BenchRow> MeasureKitFastPath(InstalledServer& server);
