/*
 * Sorts the text of one request into a Request kind by comparing it with fixed pieces, and
 * extracts the path or number that lies between a prefix and a suffix. The checks run in a fixed
 * sequence and the first match decides; empty text leaves the default kind, and whatever fits
 * nothing becomes Unknown.
 */
#include "companion/Requests.h"
#include "protocol/Protocol.h"

#include <cwchar>

namespace
{
const std::wstring MenuPrefix = MenuRequestPrefix;
const std::wstring MenuSuffix = MenuRequestSuffix;
const std::wstring CommandPrefix = CommandRequestPrefix;
const std::wstring CommandSuffix = CommandRequestSuffix;
const std::wstring UnloadText = UnloadRequest;

bool StartsWith(const std::wstring& text, const std::wstring& prefix)
{
    // A text shorter than the prefix compares unequal, so no length check is needed here.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::wstring& text, const std::wstring& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

Request ParseRequest(const std::wstring& text)
{
    Request request;
    if (text.empty())
        return request;
    if (_wcsicmp(text.c_str(), AcknowledgementText) == 0)
    {
        request.kind = Request::Kind::Acknowledgement;
        return request;
    }
    if (text == UnloadText)
    {
        request.kind = Request::Kind::Unload;
        return request;
    }
    if (StartsWith(text, MenuPrefix))
    {
        // The length check stops prefix and suffix from matching overlapping characters, which
        // would make the length passed to substr wrap around.
        if (text.size() >= MenuPrefix.size() + MenuSuffix.size() && EndsWith(text, MenuSuffix))
        {
            request.kind = Request::Kind::MenuRequest;
            request.path =
                text.substr(MenuPrefix.size(), text.size() - MenuPrefix.size() - MenuSuffix.size());
        }
        else if (text.size() >= SendUnits)
        {
            // The handler cuts a request at the section's size: the path had
            // more than 1202 units and its end is lost.
            request.kind = Request::Kind::TruncatedMenuRequest;
            request.path = text.substr(MenuPrefix.size());
        }
        else
        {
            request.kind = Request::Kind::Unknown;
        }
        return request;
    }
    if (StartsWith(text, CommandPrefix) && EndsWith(text, CommandSuffix))
    {
        std::wstring digits = text.substr(CommandPrefix.size(), text.size() - CommandPrefix.size() -
                                                                    CommandSuffix.size());
        // Five digits are enough for 65535 and keep value at 99999 or less, so a valid number
        // cannot overflow. For example, "00012" gives 12, while "70000" passes here but fails the
        // range check below and ends as Unknown.
        bool valid = !digits.empty() && digits.size() <= 5;
        unsigned value = 0;
        for (wchar_t c : digits)
        {
            valid = valid && c >= L'0' && c <= L'9';
            value = value * 10 + static_cast<unsigned>(c - L'0');
        }
        if (valid && value <= 65535)
        {
            request.kind = Request::Kind::Command;
            request.offset = value;
            return request;
        }
    }
    request.kind = Request::Kind::Unknown;
    return request;
}
