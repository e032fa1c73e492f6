/*
 * Exchanges zero-terminated wide text with another process through two shared sections, one read
 * for requests and one written with replies. ReceiveIsClear should be true before WriteReply is
 * called, because WriteReply does not check this itself and relies on the zeros already there to
 * end its text. Withdraw restores that cleared state.
 */
#include "companion/CompanionSections.h"
#include "protocol/Protocol.h"

#include <atomic>

namespace
{
// The other process changes these units at any time: every access goes to
// memory.
std::wstring ReadText(const volatile wchar_t* units, size_t count)
{
    std::wstring text;
    for (size_t i = 0; i < count; ++i)
    {
        wchar_t c = units[i];
        if (c == L'\0')
            break;
        text += c;
    }
    return text;
}
} // namespace

CompanionSections::CompanionSections()
    : send(SendSectionName, SendSectionBytes), receive(ReceiveSectionName, ReceiveSectionBytes)
{
}

std::wstring CompanionSections::ReadRequest(bool& changing) const
{
    // An empty result with changing left false means that no request is there, or that the section
    // is not open.
    changing = false;
    if (!send)
        return {};
    const volatile wchar_t* units = send.As<volatile wchar_t>();
    std::wstring first = ReadText(units, SendUnits);
    Sleep(2);
    std::wstring second = ReadText(units, SendUnits);
    if (first != second)
    {
        changing = true;
        return {};
    }
    return first;
}

bool CompanionSections::ReceiveIsClear() const
{
    if (!receive)
        return false;
    const volatile wchar_t* units = receive.As<volatile wchar_t>();
    for (size_t i = 0; i < ReceiveUnits; ++i)
        if (units[i] != L'\0')
            return false;
    return true;
}

void CompanionSections::WriteReply(const std::wstring& reply)
{
    // A reply that does not fit is dropped whole. At least one unit must stay zero to end the
    // text, so a reply of exactly ReceiveUnits units is refused too.
    if (!receive || reply.size() >= ReceiveUnits)
        return;
    volatile wchar_t* units = receive.As<volatile wchar_t>();
    const std::wstring tag = ReplyClosingTag;
    size_t bodyLength = reply.size();
    // Without the tag at its end, the reply counts as all body and the second loop writes nothing.
    if (reply.size() >= tag.size() &&
        reply.compare(reply.size() - tag.size(), tag.size(), tag) == 0)
        bodyLength -= tag.size();
    for (size_t i = 0; i < bodyLength; ++i)
        units[i] = reply[i];
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = bodyLength; i < reply.size(); ++i)
        units[i] = reply[i];
    // The rest of the section is still zero from the handler's clearing, so
    // the text ends where the reply ends.
}

void CompanionSections::Withdraw()
{
    if (!receive)
        return;
    volatile wchar_t* units = receive.As<volatile wchar_t>();
    units[0] = L'\0';
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 1; i < ReceiveUnits; ++i)
        units[i] = L'\0';
}

std::wstring CompanionSections::ReceiveText() const
{
    if (!receive)
        return {};
    return ReadText(receive.As<volatile wchar_t>(), ReceiveUnits);
}
