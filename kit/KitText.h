#pragma once

// The texts the kit reads and writes: the handler's requests as the send
// section holds them, and the pieces of the replies. Requests are matched as
// text, never parsed as XML (the path in a menu request is not escaped).

#include <cstddef>
#include <string>

namespace rvkit
{
struct KitRequest
{
    enum class Kind
    {
        Empty,
        Acknowledgement,
        Menu,          // path holds the file
        TruncatedMenu, // the path was too long for the section and lost its end
        Command,       // offset holds the number
        Unload,
        Unknown,
    };
    Kind kind = Kind::Empty;
    std::wstring path;
    unsigned offset = 0;
};

KitRequest ParseKitRequest(const std::wstring& text);

// Whether the unit is dropped from captions and statuses: the C0 controls
// but the tab, U+007F to U+009F, U+FFFE and U+FFFF (unpaired surrogates are
// dropped where they stand).
bool IsDroppedUnit(wchar_t unit);

// A caption or status made safe for an attribute value or element content:
// the five XML specials escaped, a tab kept as a reference (an attribute
// value would turn it into a blank), every dropped unit and every unpaired
// surrogate left out. With a limit, as much of the text as escapes into at
// most limit units, never cutting an escape or a surrogate pair.
std::wstring EscapeForReply(const std::wstring& text, size_t limit = std::wstring::npos);

// At most limit units of text, cut before a surrogate pair rather than
// inside it.
std::wstring CutWhole(const std::wstring& text, size_t limit);

// The fixed pieces of the replies.
extern const wchar_t* const SuccessReplyStart; // <LumoMessage><Status>Success</Status>
std::wstring StatusReply(const std::wstring& escapedStatus);
std::wstring BusyReply();
} // namespace rvkit
