#pragma once

// The texts the kit reads and writes: the handler's requests as the send
// section holds them, and the pieces of the replies. Requests are matched as
// text, never parsed as XML (the path in a menu request is not escaped).

#include <cstddef>
#include <string>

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

// A caption or status made safe for an attribute value or element content:
// the five XML specials escaped, a tab kept as a reference (an attribute
// value would turn it into a blank), every other control character and every
// unit XML cannot carry (an unpaired surrogate, U+FFFE, U+FFFF) dropped.
std::wstring EscapeForReply(const std::wstring& text);

// The fixed pieces of the replies.
extern const wchar_t* const SuccessReplyStart; // <LumoMessage><Status>Success</Status>
extern const wchar_t* const ReplyEnd;          // </LumoMessage>
std::wstring StatusReply(const std::wstring& escapedStatus);
std::wstring BusyReply();
