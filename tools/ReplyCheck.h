#pragma once

// The reply checker: says what the handler would do with a companion's
// reply, and why. The handler itself stays silent about a reply it cannot
// use, so this is how a companion author learns why a menu does not appear.
//
// The verdict comes from the handler's own reading of the reply
// (reply/ReplyReader.h): what kind of reply it is, where a malformed one
// stops and what the menu's entries are. The findings around it come from a
// walk of the checker's own over the same MSXML 3 document, which goes on
// past the first problem and names each element by its path and, inside the
// menu tree, by its offset. COM must be initialised on the calling thread.

#include <windows.h>

#include <string>
#include <vector>

// Which reply the text is checked as.
enum class CheckedReply
{
    First,  // the answer to a menu request
    Update, // a later reply while the menu is shown
};

struct ReplyCheckOptions
{
    CheckedReply kind = CheckedReply::First;
    // The identifiers a host grants: entries beyond the range are not shown.
    // Explorer shares its range among all handlers; some hosts grant only a
    // few dozen, so a tree that needs more than typicalRange identifiers is
    // flagged even when it fits the given range.
    UINT firstCommandId = 1;
    UINT lastCommandId = 0x7FFF;
    UINT typicalRange = 100;
    // For an update: the first reply of the menu it is applied to, when
    // known, so that offsets can be matched with entries.
    std::wstring menuReply;
};

struct ReplyFinding
{
    enum class Severity
    {
        Invalid, // the handler cannot use the reply, or part of it
        Warning, // the handler uses it, but not as the author probably meant
        Note,
    };
    Severity severity = Severity::Note;
    std::wstring where; // element path, with the offset where it has one; may be empty
    std::wstring text;
};

struct ReplyReport
{
    // What the handler does with the reply, in one or two sentences.
    std::wstring verdict;
    bool usable = false; // the handler shows (or applies) what the reply says
    std::vector<ReplyFinding> findings;
    // A usable first reply: one line per element, "offset (hex) name caption
    // state"; an update: one line per item applied, with the offset it names.
    std::wstring numberingTitle;
    std::vector<std::wstring> numbering;
};

ReplyReport CheckReply(const std::wstring& reply, const ReplyCheckOptions& options);

// The report as text for a console, ending in a newline.
std::wstring FormatReport(const ReplyReport& report);
