#pragma once

// The wake-ups of a companion that signals (protocol/Wakeups.h,
// protocol/CompanionState.h), for the benchmark's companions that play the
// companion's part in-process on the sections: the companion's state section
// says, for the process the handler finds as the companion, that it signals
// and keeps seenSequence, and the events are set as such a companion sets
// them. A handler that uses the wake-ups then waits for no look this
// process's companion would not need; one that does not sees the sections as
// before.
//
// One object at a time, used by one thread; the state section says nothing
// of this process once it is gone.

#include "platform/Raii.h"
#include "platform/SharedSection.h"

#include <windows.h>

#include <map>
#include <string>

class CompanionSignals
{
  public:
    // companionProcessId: the process the handler takes for the companion
    // (the standby program beside the DLL).
    explicit CompanionSignals(DWORD companionProcessId);
    ~CompanionSignals();
    CompanionSignals(const CompanionSignals&) = delete;
    CompanionSignals& operator=(const CompanionSignals&) = delete;

    // Called by a companion that has just read the send section: a text
    // complete (an even sequence word) and new since the last call is taken
    // as seen (seenSequence), and the process that holds the turn across
    // processes is woken (SendSeen). True when a new text was seen.
    bool SeeSend();
    // After a write of the receive section: wakes the process whose
    // conversation the companion serves (ReplyWritten).
    void SayReplyWritten();

  private:
    void Set(const wchar_t* prefix, LONG processId);

    SharedSection state;
    SharedSection turns;
    LONG lastSeen = 0;
    // The events opened so far, by name.
    std::map<std::wstring, UniqueHandle> events;
};
