#pragma once

// The companion's side of the sections: the send section it reads requests
// from, the receive section it writes replies into, the handler's turn
// section (the sequence word that announces every write, the request's
// stamps, whose conversation it is), the kit's own state section, the
// selection section, and the wake-up events. Each section is created when
// the kit comes up before any handler, or opened when it exists; a turn
// section that an older copy of the DLL made with its core alone is opened
// at that size.

#include "kit/KitHandles.h"

#include <windows.h>

#include <string>
#include <vector>

namespace rvkit
{
// One exact (or standing) reading of the send section and what the turn
// section said with it.
struct SendReading
{
    std::wstring text;
    // The handler announced the write: sequence is the even value read
    // before and after the text.
    bool exact = false;
    LONG sequence = 0;
    // The request's stamps, when they belong to this text.
    bool stamped = false;
    LONG requestTick = 0;
    LONG origin = 0;
    LONG conversation = 0;
    // The write was announced by a writer that does not signal.
    bool unsignalled = false;
    // An exact copy written by a handler that signals: heldFor is the word
    // its write set with this very text (the conversation of the command it
    // is, 0 for anything else). Such a handler clears the word as each write
    // begins, so it stays this text's however late the copy is taken and
    // whatever the next writer does once the text has been seen.
    bool heldKnown = false;
    LONG heldFor = 0;
};

struct SelectionCopy
{
    std::vector<std::wstring> paths;
    uint32_t omitted = 0;
};

class KitSections
{
  public:
    KitSections();
    KitSections(const KitSections&) = delete;
    KitSections& operator=(const KitSections&) = delete;

    bool IsOpen() const { return send && receive; }
    DWORD OpenError() const { return openError; }

    // The send section's text (at most 1280 units), copied unit by unit.
    std::wstring SendText() const;

    // The turn section's words, where a handler that keeps them opened it.
    bool HasSequence() const;
    LONG Sequence() const;
    // Fills the stamps and conversation of reading from the turn section;
    // called between the two readings of the sequence word.
    void ReadStamps(SendReading& reading) const;
    // The conversation whose command stands in the send section now, where a
    // current handler says so; 0 otherwise. For a text of which no exact
    // copy says it (SendReading::heldKnown).
    LONG HeldConversation() const;
    // The process that holds the turn across processes, 0 when none does.
    DWORD TurnHolder() const;

    // The selection written for conversation, when the section holds it and
    // its text holds exactly the paths its header counts.
    bool ReadSelection(LONG conversation, SelectionCopy& copy) const;

    // True when every unit of the receive section is zero: the section is
    // the companion's to write.
    bool ReceiveIsClear() const;
    // Whether the receive section holds a complete reply.
    bool ReceiveHasClosingTag() const;
    // Writes a reply (shorter than 4096 units) into the clear receive
    // section: answered (the request's sequence, 0 for none) first into the
    // state section, then everything before the closing tag, the tag last;
    // then the wake-up of the conversation's process. False when the
    // section is not clear.
    bool WriteReply(const std::wstring& reply, LONG answered);
    // Takes back a reply nobody reads: its first unit first, so that it is
    // no text at all before the rest is cleared; then the wake-up.
    void Withdraw();

    // The state section: the kit's words as it starts (processId last) and
    // as it stops (processId first). Start clears what an instance before
    // it left there.
    void PublishState(LONG features);
    void WithdrawState();
    // seenSequence, then the wake-up of the turn's holder.
    void Seen(LONG sequence);

    HANDLE SendWritten() const { return sendWritten.Get(); }

  private:
    void SignalProcess(const wchar_t* prefix, DWORD processId, KitHandle& cached, DWORD& cachedFor);

    KitSection send;
    KitSection receive;
    KitSection turn;
    bool turnCoreOnly = false;
    KitSection state;
    KitSection selection;
    KitHandle sendWritten;
    KitHandle replyWritten;
    DWORD replyWrittenFor = 0;
    KitHandle sendSeen;
    DWORD sendSeenFor = 0;
    DWORD openError = 0;
};

// Reads the send section the way that fits whoever writes it. With the
// sequence word: the word (even), the text, the word again; equal words mean
// an exact copy, and a word other than the last one seen means a new write,
// even of the same text. Without it, when the text changed while the word
// did not (a writer that does not announce its writes), or when the word has
// stood odd for longer than a write takes (its writer died midway): a changed
// text is taken once it stands, read again a moment later unchanged.
class SendReader
{
  public:
    // How long a text must stand to be taken without an announcement. A
    // writer puts the 1280 units in place in a few microseconds; the wait is
    // measured on the performance counter, not slept, so that it is as short
    // on Windows (whose sleeps last a timer tick, up to 15.6 ms) as here, and
    // a text that stands a few milliseconds is still taken.
    static constexpr LONGLONG StandingMicroseconds = 250;
    // A word odd at every look for this long was left by a writer that died.
    static constexpr ULONGLONG AbandonedWriteMs = 500;

    enum class Result
    {
        Unchanged,
        InProgress, // a write is under way
        New,
    };

    Result Read(const KitSections& sections, SendReading& reading, ULONGLONG now);
    // Whether the last Read saw a write by a writer that does not announce
    // or does not signal.
    bool SawOlderWriter() const { return olderWriter; }
    // Whether the odd word was found abandoned (once for each).
    bool TakeAbandonedNotice();
    const std::wstring& LastText() const { return lastText; }
    bool LastWasExact() const { return lastExact; }
    LONG LastSequence() const { return lastSequence; }

  private:
    Result ReadStanding(const KitSections& sections, SendReading& reading);
    static void StandAWhile();
    static bool IsWaitingRequest(const std::wstring& text);

    bool haveSequence = false;
    LONG lastSequence = 0;
    bool haveText = false;
    std::wstring lastText;
    bool lastExact = false;
    bool olderWriter = false;
    // The word has been odd at every look since oddSince.
    bool odd = false;
    ULONGLONG oddSince = 0;
    bool abandoned = false;
    bool abandonedNotice = false;
};
} // namespace rvkit
