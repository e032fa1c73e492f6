#include "link/DesktopChannel.h"

#include "link/Messages.h"

#include <cwchar>

namespace
{
constexpr DWORD ReplyPollMs = 100;
constexpr DWORD SendPollMs = 100;
constexpr DWORD CancelPollMs = 10;

// Length of the text at the start of a section: up to its first zero unit,
// never past the section's end.
size_t SectionTextLength(const wchar_t* units, size_t capacity)
{
    size_t length = 0;
    while (length < capacity && units[length] != L'\0')
        ++length;
    return length;
}

// Turns the sequence word odd as a write of the send section begins. Writers
// take turns across the processes, so a word that is odd already was left by
// a writer that died midway through its write (a host killed between its two
// steps); left so, every later write would keep it odd and a reader that
// trusts the word would never take a text again. This write carries on from
// it to the next odd value, so that nobody takes the dead writer's half text
// for a whole one, and ends even like any other.
void BeginAnnouncedWrite(TurnSection& words)
{
    const LONG current = InterlockedCompareExchange(&words.sendSequence, 0, 0);
    // The word wraps like any counter: the step is taken unsigned.
    const LONG begun =
        static_cast<LONG>(static_cast<ULONG>(current) + ((current & 1) != 0 ? 2u : 1u));
    // A writer that does not take turns (nothing but a dead or foreign one)
    // changed it meanwhile: one step on from whatever it is.
    if (InterlockedCompareExchange(&words.sendSequence, begun, current) != current)
        InterlockedIncrement(&words.sendSequence);
}
} // namespace

DesktopChannel::DesktopChannel() : DesktopChannel(nullptr) {}

DesktopChannel::DesktopChannel(TurnSection* sendAnnouncements)
    : sendSection(SendSectionName, SendSectionBytes),
      receiveSection(ReceiveSectionName, ReceiveSectionBytes), announcements(sendAnnouncements)
{
}

DesktopChannel::~DesktopChannel()
{
    Close();
}

bool DesktopChannel::Send(const wchar_t* text)
{
    return Write(text, 0);
}

bool DesktopChannel::SendToStand(const wchar_t* text, LONG conversation)
{
    return Write(text, conversation);
}

void DesktopChannel::WaitWhileSendIsHeld() const
{
    // heldFor is 0 once a later text has replaced the held one, so a
    // sendHeldUntil from long ago (ticks compare by difference, which turns
    // after 24 days) holds nobody up.
    if (announcements == nullptr || InterlockedCompareExchange(&announcements->heldFor, 0, 0) == 0)
        return;
    const DWORD heldUntil =
        static_cast<DWORD>(InterlockedCompareExchange(&announcements->sendHeldUntil, 0, 0));
    const DWORD now = GetTickCount();
    const LONG held = static_cast<LONG>(heldUntil - now);
    if (held <= 0)
        return;
    // A sleep may end a little before the tick it was meant for; the wait
    // goes on until the tick has come, and never past the grace period.
    const DWORD wait =
        static_cast<DWORD>(held) < CommandGraceMs ? static_cast<DWORD>(held) : CommandGraceMs;
    const DWORD until = now + wait;
    for (LONG left = static_cast<LONG>(wait); left > 0;
         left = static_cast<LONG>(until - GetTickCount()))
        Sleep(static_cast<DWORD>(left));
}

bool DesktopChannel::Write(const wchar_t* text, LONG holdFor)
{
    const ULONGLONG queueDeadline = DeadlineAfter(SendQueueLimitMs);
    while (sendInProgress.exchange(true))
    {
        if (HasPassed(queueDeadline))
            return false;
        Sleep(SendPollMs);
    }
    WaitWhileSendIsHeld();

    if (wchar_t* units = sendSection.As<wchar_t>())
    {
        // Odd while the units change, so that a reader of the sequence never
        // takes a half-written text; the interlocked steps order the units'
        // writes between them.
        if (announcements != nullptr)
        {
            BeginAnnouncedWrite(*announcements);
            InterlockedExchange(&announcements->heldFor, 0);
        }
        const size_t length = text != nullptr ? wcslen(text) : 0;
        for (size_t i = 0; i < SendUnits; ++i)
            units[i] = i < length ? text[i] : L'\0';
        if (announcements != nullptr)
        {
            // The grace period counts from the complete text.
            if (holdFor != 0)
            {
                InterlockedExchange(&announcements->sendHeldUntil,
                                    static_cast<LONG>(GetTickCount() + CommandGraceMs));
                InterlockedExchange(&announcements->heldFor, holdFor);
            }
            InterlockedIncrement(&announcements->sendSequence);
        }
    }

    sendInProgress.store(false);
    return true;
}

void DesktopChannel::DiscardEarlierReply(const wchar_t* request)
{
    if (ReceiveTextContains(ReplyClosingTag) && !SendSectionHolds(request))
        ClearReceiveSection();
}

int DesktopChannel::WaitForReply(const wchar_t* pattern, double limitSeconds)
{
    return Wait(pattern, limitSeconds, nullptr, nullptr);
}

int DesktopChannel::WaitForReplyWhile(const wchar_t* pattern, WaitCondition stillWanted,
                                      const void* context)
{
    return Wait(pattern, NoLimit, stillWanted, context);
}

int DesktopChannel::Wait(const wchar_t* pattern, double limitSeconds, WaitCondition stillWanted,
                         const void* context)
{
    waitInProgress.store(true);
    if (!receiveSection)
    {
        waitInProgress.store(false);
        return 1;
    }

    if (ReceiveTextContains(pattern))
    {
        waitInProgress.store(false);
        return 0;
    }

    // The elapsed count adds 0.1 per sleep rather than reading a clock, so a
    // limit of 3 gives up after exactly 30 sleeps and 31 searches.
    double elapsed = 0.0;
    for (;;)
    {
        if (cancelRequested.load())
            break;
        if (stillWanted != nullptr && !stillWanted(context))
            break;
        if (limitSeconds != NoLimit && elapsed >= limitSeconds)
            break;
        Sleep(ReplyPollMs);
        elapsed += 0.1;
        if (ReceiveTextContains(pattern))
        {
            waitInProgress.store(false);
            return 0;
        }
    }

    cancelRequested.store(false);
    waitInProgress.store(false);
    return 1;
}

bool DesktopChannel::CancelWait(ULONGLONG deadline)
{
    if (!waitInProgress.load())
        return true;
    cancelRequested.store(true);
    // Only a wait that gives up clears the request. If the pending wait found
    // its reply first, the request stays set and the next wait gives up on it;
    // when no wait comes in time, the request is taken back, so that it cannot
    // end a later waiter it was never meant for.
    while (cancelRequested.load())
    {
        if (HasPassed(deadline))
        {
            cancelRequested.store(false);
            return false;
        }
        Sleep(CancelPollMs);
    }
    return true;
}

void DesktopChannel::AbandonWait()
{
    cancelRequested.store(false);
}

void DesktopChannel::Acknowledge()
{
    // The companion writes its next reply into the cleared section only
    // once it has seen the acknowledgement; a command that stands goes
    // first.
    WaitWhileSendIsHeld();
    ClearReceiveSection();
    Send(AcknowledgementText);
}

void DesktopChannel::DiscardReply()
{
    ClearReceiveSection();
}

void DesktopChannel::ClearReceiveSection()
{
    if (wchar_t* units = receiveSection.As<wchar_t>())
        SecureZeroMemory(units, ReceiveSectionBytes);
}

BSTR DesktopChannel::ReadReply() const
{
    const wchar_t* units = receiveSection.As<wchar_t>();
    if (units == nullptr)
        return nullptr;
    const size_t length = SectionTextLength(units, ReceiveUnits);
    return SysAllocStringLen(units, static_cast<UINT>(length));
}

void DesktopChannel::Close()
{
    cancelRequested.store(true);
    sendSection.Reset();
    receiveSection.Reset();
}

bool DesktopChannel::ReceiveTextContains(const wchar_t* pattern) const
{
    const wchar_t* units = receiveSection.As<wchar_t>();
    if (units == nullptr || pattern == nullptr)
        return false;
    const size_t length = SectionTextLength(units, ReceiveUnits);
    const size_t patternLength = wcslen(pattern);
    if (patternLength > length)
        return false;
    // The companion may be writing while we look: compare unit by unit within
    // the text we measured, never past the section.
    for (size_t start = 0; start + patternLength <= length; ++start)
    {
        if (wmemcmp(units + start, pattern, patternLength) == 0)
            return true;
    }
    return false;
}

bool DesktopChannel::SendSectionHolds(const wchar_t* text) const
{
    const wchar_t* units = sendSection.As<wchar_t>();
    if (units == nullptr || text == nullptr)
        return false;
    // As Send writes it: the text's first 1280 units, then zeros.
    const size_t length = wcslen(text);
    const size_t compared = length < SendUnits ? length : SendUnits;
    if (wmemcmp(units, text, compared) != 0)
        return false;
    return compared == SendUnits || units[compared] == L'\0';
}
