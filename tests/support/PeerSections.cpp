/*
 * Lets a test play the companion over two shared-memory texts: it reads requests from the send
 * section and puts replies into the receive section. Nothing is cached, so each call sees the
 * sections as they are at that moment, and both waits are polls of Request.
 */
#include "support/PeerSections.h"
#include "protocol/Protocol.h"

PeerSections::PeerSections()
    : send(SendSectionName, SendSectionBytes), receive(ReceiveSectionName, ReceiveSectionBytes)
{
}

std::wstring PeerSections::Request() const
{
    const wchar_t* units = SendUnits();
    size_t length = 0;
    // The leading :: picks the constant, which the member function SendUnits hides here. A text
    // that fills the section has no terminating zero, hence the bound.
    while (length < ::SendUnits && units[length] != L'\0')
        ++length;
    return std::wstring(units, length);
}

void PeerSections::WriteReply(const std::wstring& reply)
{
    // A sequential copy puts the closing tag, the reply's last part, in place
    // after everything before it; the terminating zero follows when it fits.
    wchar_t* units = ReceiveUnits();
    size_t i = 0;
    for (; i < reply.size() && i < ::ReceiveUnits; ++i)
        units[i] = reply[i];
    if (i < ::ReceiveUnits)
        units[i] = L'\0';
}

void PeerSections::ClearReceive()
{
    ZeroMemory(ReceiveUnits(), ReceiveSectionBytes);
}

void PeerSections::ClearSend()
{
    ZeroMemory(send.As<wchar_t>(), SendSectionBytes);
}

void PeerSections::WriteRequest(const std::wstring& text)
{
    wchar_t* units = send.As<wchar_t>();
    for (size_t i = 0; i < ::SendUnits; ++i)
        units[i] = i < text.size() ? text[i] : L'\0';
}

bool PeerSections::WaitForRequest(const std::function<bool(const std::wstring&)>& pred,
                                  DWORD timeoutMs)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;)
    {
        // Tested before the deadline, so a timeout of 0 still gets one look.
        if (pred(Request()))
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(5);
    }
}

bool PeerSections::WaitForAck(DWORD timeoutMs)
{
    return WaitForRequest(
        [this](const std::wstring& text) { return text == L"ACK" && ReceiveUnits()[0] == L'\0'; },
        timeoutMs);
}

bool PeerSections::IsAcknowledged() const
{
    const wchar_t* units = ReceiveUnits();
    // Looks past the first unit, unlike WaitForAck, so leftovers behind a leading zero count as
    // not acknowledged.
    for (size_t i = 0; i < ::ReceiveUnits; ++i)
    {
        if (units[i] != L'\0')
            return false;
    }
    return Request() == AcknowledgementText;
}
