#pragma once

// The companion's side of the two named sections the handler talks through:
// it reads requests from the send section and writes replies into the
// receive section. The sections are opened by name (or created, when the
// companion comes up before any handler), with the names and sizes the
// handler uses.

#include "platform/SharedSection.h"

#include <string>

class CompanionSections
{
  public:
    CompanionSections();
    CompanionSections(const CompanionSections&) = delete;
    CompanionSections& operator=(const CompanionSections&) = delete;

    bool IsOpen() const { return send && receive; }

    // The send section's text, up to its first zero unit (at most 1280
    // units). The handler rewrites the whole section at once, so a text is
    // taken only when two reads a few milliseconds apart agree; an empty
    // result with changing=true means a write was under way.
    std::wstring ReadRequest(bool& changing) const;

    // True when every unit of the receive section is zero: the handler has
    // taken the last reply (or none was written), and the section is the
    // companion's to write.
    bool ReceiveIsClear() const;

    // Writes a reply into a clear receive section: everything before the
    // closing tag first, the closing tag last, since the handler may read the
    // reply the moment the tag is there. The reply must be shorter than 4096
    // units.
    void WriteReply(const std::wstring& reply);

    // Takes back a reply that nobody will read: the first unit goes first, so
    // that the text is empty before the rest is cleared.
    void Withdraw();

    std::wstring ReceiveText() const;

  private:
    SharedSection send;
    SharedSection receive;
};
