#include "link/CompanionStateView.h"

namespace
{
LONG Read(const volatile LONG& word)
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&word), 0, 0);
}
} // namespace

CompanionStateView::CompanionStateView() noexcept
    : section(CompanionStateSectionName, CompanionStateBytes)
{
}

std::optional<CompanionWords> CompanionStateView::Of(
    const CompanionProcess* companion) const noexcept
{
    const CompanionState* state = section.As<CompanionState>();
    if (state == nullptr || companion == nullptr || companion->Id() == 0)
        return std::nullopt;
    // The companion writes processId last as it starts serving and clears it
    // first as it stops: the words between two reads of the same identifier
    // are that process's.
    const DWORD owner = static_cast<DWORD>(Read(state->processId));
    if (Read(state->layout) != CompanionStateLayout || owner != companion->Id() ||
        companion->HasEnded())
        return std::nullopt;
    CompanionWords words;
    words.features = Read(state->features);
    words.seenSequence = Read(state->seenSequence);
    words.answeredSequence = Read(state->answeredSequence);
    if (static_cast<DWORD>(Read(state->processId)) != owner)
        return std::nullopt;
    return words;
}
