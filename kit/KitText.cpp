#include "kit/KitText.h"

#include "protocol/Protocol.h"

#include <cwchar>

namespace
{
bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, wcslen(prefix), prefix) == 0;
}

bool EndsWith(const std::wstring& text, const wchar_t* suffix)
{
    const size_t length = wcslen(suffix);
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
const wchar_t* const ReplyEnd = ReplyClosingTag;

KitRequest ParseKitRequest(const std::wstring& text)
{
    KitRequest request;
    if (text.empty())
        return request;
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
        if (text.size() >= menuPrefix + menuSuffix && EndsWith(text, MenuRequestSuffix))
        {
            request.kind = KitRequest::Kind::Menu;
            request.path = text.substr(menuPrefix, text.size() - menuPrefix - menuSuffix);
        }
        else if (text.size() >= SendUnits)
        {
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
        bool valid = digits.size() <= 5 && (digits.size() == 1 || digits[0] != L'0');
        unsigned value = 0;
        for (wchar_t c : digits)
        {
            valid = valid && c >= L'0' && c <= L'9';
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

std::wstring EscapeForReply(const std::wstring& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const wchar_t c = text[i];
        switch (c)
        {
        case L'&':
            out += L"&amp;";
            continue;
        case L'<':
            out += L"&lt;";
            continue;
        case L'>':
            out += L"&gt;";
            continue;
        case L'"':
            out += L"&quot;";
            continue;
        case L'\'':
            out += L"&apos;";
            continue;
        case L'\t':
            out += L"&#9;";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
            continue;
        if (IsHighSurrogate(c))
        {
            if (i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
            {
                out += c;
                out += text[++i];
            }
            continue;
        }
        if (IsLowSurrogate(c))
            continue;
        out += c;
    }
    return out;
}

std::wstring StatusReply(const std::wstring& escapedStatus)
{
    return L"<LumoMessage><Status>" + escapedStatus + L"</Status>" + ReplyEnd;
}

std::wstring BusyReply()
{
    return StatusReply(L"Busy");
}
