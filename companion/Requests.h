#pragma once

// What the handler writes into the send section, as the companion reads it.
// The texts are fixed pieces joined without white space; the path in a menu
// request is not escaped, so requests are matched as text, never parsed as
// XML (a path with an ampersand would not parse).

#include <string>

struct Request
{
    enum class Kind
    {
        Empty, // nothing written yet
        Acknowledgement,
        MenuRequest,          // path holds the file
        TruncatedMenuRequest, // the path was too long for the section
        Command,              // offset holds the number
        Unload,
        Unknown,
    };
    Kind kind = Kind::Empty;
    std::wstring path;
    unsigned offset = 0;
};

Request ParseRequest(const std::wstring& text);
