#pragma once

// The selection section (protocol/SelectionSection.h): every selected item's
// full path beside a menu request, for a companion that says it reads them.
// The link makes the section (or opens the companion's) as it sets up and
// lets go of it as it closes; it writes it only for a companion that has
// said so, under the turn across processes, after the request's
// conversation is drawn and before the request.

#include "platform/SharedSection.h"
#include "protocol/SelectionSection.h"

#include <windows.h>

#include <string>
#include <vector>

class SelectionWriter
{
  public:
    // Creates the section, or opens it when the companion made it first.
    SelectionWriter() noexcept;

    // Writes paths, in their order, for the menu request of conversation:
    // as many as the limits take (SelectionPathLimit paths, SelectionTextUnits
    // units of text with their zeros), the first that does not fit and all
    // after it counted as omitted; the conversation last. False when there
    // is no section.
    bool Write(const std::vector<std::wstring>& paths, LONG conversation) noexcept;

    // Lets go of the section; nothing is read or written afterwards.
    void Close() noexcept { section.Reset(); }

  private:
    SharedSection section;
};
