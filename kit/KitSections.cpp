#include "kit/KitSections.h"

#include "protocol/Protocol.h"
#include "protocol/TurnSection.h"

#include <atomic>

namespace
{
std::wstring ReadText(const volatile wchar_t* units, size_t count)
{
    std::wstring text;
    for (size_t i = 0; i < count; ++i)
    {
        const wchar_t c = units[i];
        if (c == L'\0')
            break;
        text += c;
    }
    return text;
}

} // namespace

KitSections::KitSections()
    : send(SendSectionName, SendSectionBytes), receive(ReceiveSectionName, ReceiveSectionBytes),
      // The full layout; a section that an older copy of the DLL made with
      // the core alone cannot be mapped that large, and carries no sequence.
      turn(TurnSectionName, TurnSectionBytes)
{
}

std::wstring KitSections::SendText() const
{
    if (!send)
        return {};
    return ReadText(send.As<volatile wchar_t>(), SendUnits);
}

bool KitSections::Sequence(LONG& sequence) const
{
    if (!turn)
        return false;
    const volatile TurnSection* words = turn.As<volatile TurnSection>();
    if (words->layout != TurnSectionLayout)
        return false;
    sequence = words->sendSequence;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

LONG KitSections::Conversation() const
{
    LONG ignored = 0;
    if (!Sequence(ignored))
        return 0;
    return turn.As<volatile TurnSection>()->core.conversation;
}

LONG KitSections::HeldConversation() const
{
    LONG ignored = 0;
    if (!Sequence(ignored))
        return 0;
    const volatile TurnSection* words = turn.As<volatile TurnSection>();
    const LONG conversation = words->heldFor;
    // The tick until which the command stands, compared by difference.
    const LONG left = static_cast<LONG>(static_cast<DWORD>(words->sendHeldUntil) - GetTickCount());
    return left > 0 ? conversation : 0;
}

bool KitSections::ReceiveIsClear() const
{
    if (!receive)
        return false;
    const volatile wchar_t* units = receive.As<volatile wchar_t>();
    for (size_t i = 0; i < ReceiveUnits; ++i)
        if (units[i] != L'\0')
            return false;
    return true;
}

bool KitSections::WriteReply(const std::wstring& reply)
{
    if (!receive || reply.size() >= ReceiveUnits || !ReceiveIsClear())
        return false;
    volatile wchar_t* units = receive.As<volatile wchar_t>();
    const std::wstring tag = ReplyClosingTag;
    size_t bodyLength = reply.size();
    if (reply.size() >= tag.size() &&
        reply.compare(reply.size() - tag.size(), tag.size(), tag) == 0)
        bodyLength -= tag.size();
    for (size_t i = 0; i < bodyLength; ++i)
        units[i] = reply[i];
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = bodyLength; i < reply.size(); ++i)
        units[i] = reply[i];
    return true;
}

void KitSections::Withdraw()
{
    if (!receive)
        return;
    volatile wchar_t* units = receive.As<volatile wchar_t>();
    units[0] = L'\0';
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 1; i < ReceiveUnits; ++i)
        units[i] = L'\0';
}

SendReader::Result SendReader::Read(const KitSections& sections, std::wstring& text)
{
    LONG before = 0;
    if (sections.Sequence(before))
    {
        if ((before & 1) != 0)
            return Result::InProgress;
        text = sections.SendText();
        std::atomic_thread_fence(std::memory_order_acquire);
        LONG after = 0;
        if (!sections.Sequence(after) || after != before)
            return Result::InProgress;
        const bool written = haveSequence && before != lastSequence;
        haveSequence = true;
        lastSequence = before;
        if (written)
        {
            haveText = true;
            lastText = text;
            haveCandidate = false;
            lastExact = true;
            return Result::New;
        }
        if (text == lastText && haveText)
        {
            haveCandidate = false;
            return Result::Unchanged;
        }
        // The text changed while the word did not (a writer that keeps no
        // sequence), or the word has only just been seen and says nothing
        // yet of the text before it: two readings it is.
    }
    else
    {
        haveSequence = false;
        text = sections.SendText();
    }

    if (haveText && text == lastText)
    {
        haveCandidate = false;
        return Result::Unchanged;
    }
    if (haveCandidate && candidate == text)
    {
        haveCandidate = false;
        haveText = true;
        lastText = text;
        lastExact = false;
        return Result::New;
    }
    haveCandidate = true;
    candidate = text;
    return Result::InProgress;
}
