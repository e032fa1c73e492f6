#pragma once

// The turn across every process of the logon that hosts the handler. Explorer,
// every application that shows a file dialog and the surrogate of the newer
// menu each load the DLL, and all of them talk to the one companion through
// the same two sections, which carry no sender and no sequence number. One
// exchange at a time across all of them (locating or starting the companion,
// the request, the wait, reading the reply, the acknowledgement), one command
// and one unload request, is what keeps a request from being overwritten and
// a reply from being taken by a process that did not ask for it.
//
// Like the channel, the turn uses no kernel synchronisation object: it is a
// small named section of the DLL's own, "RiVudezerExchangeTurn", holding a
// word taken with an interlocked compare-exchange. The companion never sees
// it. The word carries the holder's token and the tick at which its lease
// runs out; the holder renews the lease while it waits, so a holder that has
// died or hangs is overtaken once its lease has run out, and at once when its
// process has gone.
//
// The section also says whose menu the companion is serving: the token of the
// exchange that sent the latest menu request. An update thread serves only
// the conversation its own right-click started.

#include "platform/SharedSection.h"
#include "protocol/TurnSection.h"

#include <windows.h>

#include <atomic>

// The section's layout, shared with every other copy of the DLL and with
// the companion kit, is protocol/TurnSection.h.
using LogonTurnRecord = TurnSectionCore;

class LogonTurnSection
{
  public:
    static constexpr const wchar_t* Name = TurnSectionName;

    // Creates the section, or opens it when another process made it first.
    // A section that an older copy of the DLL made holds the core alone; it
    // is mapped as it is, and Extension() is null.
    LogonTurnSection() noexcept;

    explicit operator bool() const noexcept { return static_cast<bool>(section); }
    LogonTurnRecord* Record() const noexcept { return section.As<LogonTurnRecord>(); }
    // The words beyond the core, null when the section has only the core.
    TurnSection* Extension() const noexcept
    {
        return extended ? section.As<TurnSection>() : nullptr;
    }

    // The conversation the companion serves, 0 for none (or no section).
    LONG Conversation() const noexcept;

  private:
    SharedSection section;
    bool extended = false;
};

// How often a waiter for a turn looks again, the link's turn in this process
// (link/CompanionLink.h) and the turn across processes alike.
inline constexpr DWORD TurnPollMs = 5;

// Asked while a turn is waited for: false gives the wait up.
using TurnWanted = bool (*)(const void* context);

// One holding of the turn, given back when the object goes. Waiting for it
// polls until deadline (a GetTickCount64 value; a deadline that has passed
// tries once), and gives up early when giveUp is set, or at the first poll
// at which stillWanted(context) answers false.
class LogonTurn
{
  public:
    LogonTurn(const LogonTurnSection& section, ULONGLONG deadline,
              const std::atomic<bool>* giveUp = nullptr) noexcept;
    LogonTurn(const LogonTurnSection& section, ULONGLONG deadline, TurnWanted stillWanted,
              const void* context) noexcept;
    ~LogonTurn();
    LogonTurn(const LogonTurn&) = delete;
    LogonTurn& operator=(const LogonTurn&) = delete;

    explicit operator bool() const noexcept { return token != 0; }
    LONG Token() const noexcept { return token; }

    // Renews the lease; false when the turn has been taken over meanwhile
    // (this holder was too slow, or hung), and from then on this object
    // holds nothing.
    bool Renew() noexcept;

    // Records this holding as the one whose menu request the companion now
    // answers, and this process as the one its replies and updates are for
    // (the process whose wake-up event the companion sets).
    void StartConversation() noexcept;

  private:
    void Take(ULONGLONG deadline, const std::atomic<bool>* giveUp, TurnWanted stillWanted,
              const void* context) noexcept;

    LogonTurnRecord* record = nullptr;
    TurnSection* extension = nullptr;
    LONG token = 0;
    LONG64 word = 0;
};
