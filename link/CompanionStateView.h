#pragma once

// The companion's own state section (protocol/CompanionState.h), read the
// way the handler may trust it: only while its processId names the
// companion's process that the link watches (link/CompanionProcess.h), and
// that process still runs. A companion written from the protocol alone never
// writes the section, and one that was killed while serving leaves its words
// behind for a process that has gone; either way the companion is served by
// the protocol alone.
//
// The link makes the section (or opens the companion's) as it sets up and
// lets go of it as it closes; it only ever reads it.

#include "link/CompanionProcess.h"
#include "platform/SharedSection.h"
#include "protocol/CompanionState.h"

#include <windows.h>

#include <optional>

// What a trusted companion says of itself.
struct CompanionWords
{
    LONG features = 0;
    LONG seenSequence = 0;
    LONG answeredSequence = 0;

    bool Has(CompanionFeature feature) const noexcept { return (features & feature) != 0; }
};

class CompanionStateView
{
  public:
    // Creates the section, or opens it when the companion made it first.
    CompanionStateView() noexcept;

    // The words of companion, when the section is that very process's: the
    // layout is kept, processId is companion's identifier, and companion
    // still runs. Nothing otherwise, and nothing for a null companion.
    std::optional<CompanionWords> Of(const CompanionProcess* companion) const noexcept;

    // Lets go of the section; nothing is read or written afterwards.
    void Close() noexcept { section.Reset(); }

  private:
    SharedSection section;
};
