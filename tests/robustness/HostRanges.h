#pragma once

// The identifier ranges and host menus the robustness runs put the handler in.

#include "ReplyFuzzer.h"
#include "platform/Raii.h"

#include <windows.h>

struct HostRange
{
    UINT first;
    UINT last;
};

// The ranges hosts grant: roomy, a single identifier, a tight one that cuts
// the tree, and ranges at both ends of the identifier space.
HostRange PickRange(ReplyFuzzer& fuzzer);

// A host menu with entries of its own, numbered just below the range it
// grants, where an offset of -1 or -2 would land.
UniqueMenu HostMenuBelow(UINT first);
