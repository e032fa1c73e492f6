/*
 * Sorts a request text into one KitRequest and builds the pieces of the replies. ParseKitRequest
 * tries the forms in a fixed order, and a text that fits none of them comes back as Unknown rather
 * than as an error. On the way out, EscapeForReply makes text fit for a reply, while StatusReply
 * wraps a status that its caller has already escaped. The functions keep no state between calls.
 */
#include "kit/KitText.h"

#include "protocol/Protocol.h"

#include <cwchar>

namespace rvkit
{
namespace
{
bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    // compare clamps the count to the text's length, so a text shorter than the prefix is merely
    // unequal.
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

bool EndsWith(const std::wstring& text, const wchar_t* suffix)
{
    const size_t length = wcslen(suffix);
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

bool IsHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}
} // namespace

const wchar_t* const SuccessReplyStart = L"<LumoMessage><Status>Success</Status>";

KitRequest ParseKitRequest(const std::wstring& text)
{
    KitRequest request;
    if (text.empty())
        return request;
    // The acknowledgement alone is matched without regard to case; every other form must match
    // exactly.
    if (_wcsicmp(text.c_str(), AcknowledgementText) == 0)
    {
        request.kind = KitRequest::Kind::Acknowledgement;
        return request;
    }
    if (text == UnloadRequest)
    {
        request.kind = KitRequest::Kind::Unload;
        return request;
    }
    const size_t menuPrefix = wcslen(MenuRequestPrefix);
    if (StartsWith(text, MenuRequestPrefix))
    {
        const size_t menuSuffix = wcslen(MenuRequestSuffix);
        // The length test keeps prefix and suffix from sharing units in a short text, which would
        // make the length of the path below wrap.
        if (text.size() >= menuPrefix + menuSuffix && EndsWith(text, MenuRequestSuffix))
        {
            request.kind = KitRequest::Kind::Menu;
            request.path = text.substr(menuPrefix, text.size() - menuPrefix - menuSuffix);
        }
        else if (text.size() >= SendUnits)
        {
            // No suffix, but the text is as long as the section: its end was cut off. A shorter
            // text without the suffix is Unknown.
            request.kind = KitRequest::Kind::TruncatedMenu;
            request.path = text.substr(menuPrefix);
        }
        else
        {
            request.kind = KitRequest::Kind::Unknown;
        }
        return request;
    }
    const size_t commandPrefix = wcslen(CommandRequestPrefix);
    const size_t commandSuffix = wcslen(CommandRequestSuffix);
    if (StartsWith(text, CommandRequestPrefix) && EndsWith(text, CommandRequestSuffix) &&
        text.size() > commandPrefix + commandSuffix)
    {
        const std::wstring digits =
            text.substr(commandPrefix, text.size() - commandPrefix - commandSuffix);
        // Only the plain decimal form counts: "0" and "70" pass, "007" does not. The length test
        // before this block guarantees at least one unit, so digits[0] exists.
        bool valid = digits.size() <= 5 && (digits.size() == 1 || digits[0] != L'0');
        unsigned value = 0;
        for (wchar_t c : digits)
        {
            valid = valid && c >= L'0' && c <= L'9';
            // A unit that is no digit, or a long run of them, may wrap this unsigned sum. That
            // does no harm, since valid is false by then and the value is not used. Five digits
            // reach 99999 at most, which the test below cuts to 65535.
            value = value * 10 + static_cast<unsigned>(c - L'0');
        }
        if (valid && value <= 65535)
        {
            request.kind = KitRequest::Kind::Command;
            request.offset = value;
            return request;
        }
    }
    request.kind = KitRequest::Kind::Unknown;
    return request;
}

bool IsDroppedUnit(wchar_t unit)
{
    return (unit < 0x20 && unit != L'\t') || (unit >= 0x7F && unit <= 0x9F) || unit == 0xFFFE ||
           unit == 0xFFFF;
}

std::wstring EscapeForReply(const std::wstring& text, size_t limit)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const wchar_t c = text[i];
        std::wstring piece;
        switch (c)
        {
        case L'&':
            piece = L"&amp;";
            break;
        case L'<':
            piece = L"&lt;";
            break;
        case L'>':
            piece = L"&gt;";
            break;
        case L'"':
            piece = L"&quot;";
            break;
        case L'\'':
            piece = L"&apos;";
            break;
        case L'\t':
            piece = L"&#9;";
            break;
        default:
            // A low surrogate met here has no partner, because the branch below steps over the
            // second unit of each whole pair.
            if (IsDroppedUnit(c) || IsLowSurrogate(c))
                continue;
            if (IsHighSurrogate(c))
            {
                if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1]))
                    continue;
                piece = text.substr(i, 2);
                ++i;
                break;
            }
            piece = std::wstring(1, c);
            break;
        }
        // Outside the switch, so this break ends the loop. The text stops at the first piece that
        // does not fit, even if a later one would: "a&b" with limit 5 gives "a", as the escape
        // would make 6.
        if (limit != std::wstring::npos && out.size() + piece.size() > limit)
            break;
        out += piece;
    }
    return out;
}

std::wstring CutWhole(const std::wstring& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    size_t length = limit;
    // With limit 3 and a pair in units 2 and 3, the last kept unit would be the high half, so the
    // cut moves back to 2.
    if (length > 0 && IsHighSurrogate(text[length - 1]))
        --length;
    return text.substr(0, length);
}

std::wstring StatusReply(const std::wstring& escapedStatus)
{
    // The status goes in as it stands, so the caller must have escaped it.
    return L"<LumoMessage><Status>" + escapedStatus + L"</Status>" + ReplyClosingTag;
}

std::wstring BusyReply()
{
    return StatusReply(L"Busy");
}
} // namespace rvkit
