#pragma once

// The companion's side of the sections: the send section it reads requests
// from, the receive section it writes replies into, and the handler's turn
// section, whose sequence word gives an exact reading of the send section
// where the handler keeps it (protocol/TurnSection.h). Each is created when
// the kit comes up before any handler, or opened when it exists.

#include "platform/SharedSection.h"

#include <windows.h>

#include <string>

class KitSections
{
  public:
    KitSections();
    KitSections(const KitSections&) = delete;
    KitSections& operator=(const KitSections&) = delete;

    bool IsOpen() const { return send && receive; }

    // The send section's text (at most 1280 units), copied unit by unit.
    std::wstring SendText() const;

    // The sequence word, when a current handler keeps it (the layout word
    // says so); false otherwise, and then sequence is left alone.
    bool Sequence(LONG& sequence) const;

    // The conversation that sent the latest menu request, where a current
    // handler keeps it; 0 otherwise.
    LONG Conversation() const;
    // The conversation whose command stands in the send section now, where
    // a current handler says so; 0 otherwise.
    LONG HeldConversation() const;

    // True when every unit of the receive section is zero: the section is
    // the companion's to write.
    bool ReceiveIsClear() const;
    // Writes a reply (shorter than 4096 units) into the clear receive
    // section, everything before the closing tag first and the tag last.
    // False when the section is not clear.
    bool WriteReply(const std::wstring& reply);
    // Takes back a reply nobody reads: its first unit first, so that it is
    // no text at all before the rest is cleared.
    void Withdraw();

  private:
    SharedSection send;
    SharedSection receive;
    SharedSection turn;
};

// Reads the send section the way that fits whoever writes it. With the
// sequence word: the word (even), the text, the word again; equal words mean
// an exact copy, and a word other than the last one seen means a new write,
// even of the same text. Without it, or when the text changed while the
// word did not (an older copy of the DLL in another process wrote it): a
// changed text is taken when two readings on consecutive looks agree.
class SendReader
{
  public:
    enum class Result
    {
        Unchanged,
        InProgress, // a write is under way, or a change waits for its second reading
        New,
    };

    Result Read(const KitSections& sections, std::wstring& text);
    bool LastWasExact() const { return lastExact; }

  private:
    bool haveSequence = false;
    LONG lastSequence = 0;
    bool haveText = false;
    std::wstring lastText;
    bool haveCandidate = false;
    std::wstring candidate;
    bool lastExact = false;
};
