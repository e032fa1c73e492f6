/*
 * Puts replies into the receive section so that their readable part holds the closing tag,
 * optionally after writing the request they answer, and waits until the section's first unit is
 * zero, the sign that a reply was taken.
 */
#include "SectionReplies.h"
#include "protocol/Protocol.h"

#include "link/Messages.h"
#include "support/WaitUntil.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

std::wstring ReadablePart(const std::wstring& text)
{
    const size_t zero = text.find(L'\0');
    return text.substr(0, std::min({zero, text.size(), ReceiveUnits}));
}

void PlaceTakenReply(PeerSections& peer, const std::wstring& text)
{
    std::wstring units = text.substr(0, std::min(text.size(), ReceiveUnits));
    const std::wstring tag = ReplyClosingTag;
    std::wstring readable = ReadablePart(units);
    if (readable.find(tag) == std::wstring::npos)
    {
        // The tag goes where the readable text ends, over what follows it,
        // or over the readable text's last units when the section is full.
        size_t at = std::min(readable.size(), ReceiveUnits - tag.size());
        // If the text begins with a zero, at is 0 and the tag overwrites it; otherwise
        // WaitUntilTaken would find a zero at once and count the reply as taken.
        units.resize(std::max(units.size(), at + tag.size()));
        units.replace(at, tag.size(), tag);
    }
    peer.ClearReceive();
    peer.WriteReply(units);
}

void PlaceLateAnswer(PeerSections& peer, const std::wstring& path, const std::wstring& text)
{
    peer.WriteRequest(MenuRequest(path.c_str()));
    PlaceTakenReply(peer, text);
}

bool WaitUntilTaken(const PeerSections& peer, unsigned timeoutMs)
{
    return WaitUntil([&] { return peer.ReceiveUnits()[0] == L'\0'; }, timeoutMs, 1);
}
