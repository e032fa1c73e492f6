#include "CompanionSignals.h"

#include "protocol/CompanionState.h"
#include "protocol/TurnSection.h"
#include "protocol/Wakeups.h"

namespace
{
LONG Read(const volatile LONG& word)
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&word), 0, 0);
}
} // namespace

CompanionSignals::CompanionSignals(DWORD companionProcessId)
    : state(CompanionStateSectionName, CompanionStateBytes),
      turns(TurnSectionName, TurnSectionBytes)
{
    CompanionState* words = state.As<CompanionState>();
    if (words == nullptr || !turns)
        return;
    // As a companion starts serving: everything but its process, then its
    // process last.
    InterlockedExchange(&words->processId, 0);
    InterlockedExchange(&words->features, CompanionFeatureSignals);
    InterlockedExchange(&words->answeredSequence, 0);
    lastSeen = Read(turns.As<TurnSection>()->sendSequence);
    InterlockedExchange(&words->seenSequence, lastSeen);
    InterlockedExchange(&words->layout, CompanionStateLayout);
    InterlockedExchange(&words->processId, static_cast<LONG>(companionProcessId));
}

CompanionSignals::~CompanionSignals()
{
    // As a companion stops: its process first.
    if (CompanionState* words = state.As<CompanionState>())
    {
        InterlockedExchange(&words->processId, 0);
        InterlockedExchange(&words->features, 0);
    }
}

bool CompanionSignals::SeeSend()
{
    TurnSection* section = turns.As<TurnSection>();
    CompanionState* words = state.As<CompanionState>();
    if (section == nullptr || words == nullptr)
        return false;
    // The companion that calls this has the text of the send section in
    // front of it already; it counts as read once it is complete (an even
    // sequence word) and new.
    const LONG sequence = Read(section->sendSequence);
    if (sequence == lastSeen || sequence % 2 != 0)
        return false;
    lastSeen = sequence;
    InterlockedExchange(&words->seenSequence, sequence);
    Set(SendSeenEventPrefix, Read(section->core.holderProcessId));
    return true;
}

void CompanionSignals::SayReplyWritten()
{
    if (const TurnSection* section = turns.As<TurnSection>())
        Set(ReplyWrittenEventPrefix, Read(section->conversationProcessId));
}

void CompanionSignals::Set(const wchar_t* prefix, LONG processId)
{
    if (processId == 0)
        return;
    wchar_t name[WakeupNameUnits];
    WakeupEventName(prefix, static_cast<DWORD>(processId), name);
    auto found = events.find(name);
    if (found == events.end())
    {
        UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, name));
        if (!event)
            return;
        found = events.emplace(name, std::move(event)).first;
    }
    SetEvent(found->second.Get());
}
