#include "link/DesktopChannel.h"

#include "link/Messages.h"
#include "protocol/Wakeups.h"

#include <cwchar>
#include <utility>

namespace
{
constexpr DWORD ReplyPollMs = ReplyLookMs;
constexpr DWORD SendPollMs = 100;
// The pending wait is woken at once (waiterWake), so it gives up within a
// look at memory of its own.
constexpr DWORD CancelPollMs = 1;

// Creates the named event, or opens it when the companion made it first
// (auto-reset, not signalled); null when it cannot be had, and then only
// the looks are waited for.
UniqueHandle WakeupEvent(const wchar_t* name)
{
    return UniqueHandle(CreateEventW(nullptr, FALSE, FALSE, name));
}

UniqueHandle ProcessWakeupEvent(const wchar_t* prefix)
{
    wchar_t name[WakeupNameUnits];
    WakeupEventName(prefix, GetCurrentProcessId(), name);
    return WakeupEvent(name);
}

DWORD MsUntil(ULONGLONG deadline)
{
    const ULONGLONG now = GetTickCount64();
    return deadline > now ? static_cast<DWORD>(deadline - now) : 0;
}

// Waits until deadline on whichever of the handles exist; the index of the
// one that was signalled, or -1 at the deadline (or on a failed wait). Once
// the deadline has come it is -1 without a look at the handles: a handle that
// never stops being signalled (an event the companion made manual-reset and
// left set, a process that has ended) cannot hold a caller past it.
int WaitForAny(const HANDLE (&candidates)[2], ULONGLONG deadline)
{
    const DWORD timeoutMs = MsUntil(deadline);
    if (timeoutMs == 0)
        return -1;
    HANDLE handles[2];
    int indices[2];
    DWORD count = 0;
    for (int i = 0; i < 2; ++i)
        if (candidates[i] != nullptr)
        {
            handles[count] = candidates[i];
            indices[count] = i;
            ++count;
        }
    if (count == 0)
    {
        Sleep(timeoutMs);
        return -1;
    }
    const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + count)
        return indices[woken - WAIT_OBJECT_0];
    // A failed wait is no reason to hurry: the rest of the interval is slept.
    if (woken == WAIT_FAILED)
        Sleep(MsUntil(deadline));
    return -1;
}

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
// Returns the odd value the word now has.
LONG BeginAnnouncedWrite(TurnSection& words)
{
    const LONG current = InterlockedCompareExchange(&words.sendSequence, 0, 0);
    // The word wraps like any counter: the step is taken unsigned.
    const LONG begun =
        static_cast<LONG>(static_cast<ULONG>(current) + ((current & 1) != 0 ? 2u : 1u));
    if (InterlockedCompareExchange(&words.sendSequence, begun, current) == current)
        return begun;
    // A writer that does not take turns (nothing but a dead or foreign one)
    // changed it meanwhile: one step on from whatever it is.
    return InterlockedIncrement(&words.sendSequence);
}

// Turns the word even as the write ends, after the words that belong to the
// text (the stamps, the signalled sequence) are in place; returns the even
// value.
LONG EndAnnouncedWrite(TurnSection& words, LONG begun)
{
    const LONG ended = static_cast<LONG>(static_cast<ULONG>(begun) + 1u);
    if (InterlockedCompareExchange(&words.sendSequence, ended, begun) == begun)
        return ended;
    return InterlockedIncrement(&words.sendSequence);
}

LONG ReadWord(const volatile LONG& word)
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&word), 0, 0);
}
} // namespace

DesktopChannel::DesktopChannel() : DesktopChannel(nullptr) {}

DesktopChannel::DesktopChannel(TurnSection* sendAnnouncements)
    : sendSection(SendSectionName, SendSectionBytes),
      receiveSection(ReceiveSectionName, ReceiveSectionBytes), announcements(sendAnnouncements),
      sendWritten(WakeupEvent(SendWrittenEventName)),
      replyWritten(ProcessWakeupEvent(ReplyWrittenEventPrefix)),
      sendSeen(ProcessWakeupEvent(SendSeenEventPrefix)),
      waiterWake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

DesktopChannel::~DesktopChannel()
{
    Close();
}

bool DesktopChannel::Send(const wchar_t* text)
{
    return Write(text, WriteStamp{});
}

bool DesktopChannel::SendToStand(const wchar_t* text, LONG conversation)
{
    return Write(text, WriteStamp{conversation, 0});
}

bool DesktopChannel::SendMenuRequest(const wchar_t* text, LONG origin, LONG& sequence)
{
    sequence = 0;
    return Write(text, WriteStamp{0, origin != 0 ? origin : RequestOriginContextMenu}, &sequence);
}

LONG DesktopChannel::HeldMsLeft(DWORD now) const
{
    // heldFor is 0 once a later text has replaced the held one, so a
    // sendHeldUntil from long ago (ticks compare by difference, which turns
    // after 24 days) holds nobody up.
    if (announcements == nullptr || InterlockedCompareExchange(&announcements->heldFor, 0, 0) == 0)
        return 0;
    const DWORD heldUntil =
        static_cast<DWORD>(InterlockedCompareExchange(&announcements->sendHeldUntil, 0, 0));
    const LONG held = static_cast<LONG>(heldUntil - now);
    return held > 0 ? held : 0;
}

bool DesktopChannel::IsSendHeld() const
{
    return HeldMsLeft(GetTickCount()) > 0;
}

void DesktopChannel::WaitWhileSendIsHeld() const
{
    const DWORD now = GetTickCount();
    const LONG held = HeldMsLeft(now);
    if (held <= 0)
        return;
    // A wait may end a little before the tick it was meant for; it goes on
    // until the tick has come, and never past the grace period. A companion
    // that signals ends it once it has seen the text.
    const DWORD wait =
        static_cast<DWORD>(held) < CommandGraceMs ? static_cast<DWORD>(held) : CommandGraceMs;
    const DWORD until = now + wait;
    for (LONG left = static_cast<LONG>(wait); left > 0;
         left = static_cast<LONG>(until - GetTickCount()))
    {
        if (IsHeldTextSeen())
            return;
        if (sendSeen)
            WaitForSingleObject(sendSeen.Get(), static_cast<DWORD>(left));
        else
            Sleep(static_cast<DWORD>(left));
    }
}

bool DesktopChannel::IsHeldTextSeen() const
{
    // The held text is the latest one while heldFor names its conversation;
    // the companion has seen it once it reports that very sequence value.
    const std::optional<CompanionWords> words = TrustedCompanion();
    if (!words || !words->Has(CompanionFeatureSignals) || announcements == nullptr)
        return false;
    const LONG sequence = ReadWord(announcements->sendSequence);
    return (sequence & 1) == 0 && ReadWord(announcements->heldFor) != 0 &&
           words->seenSequence == sequence;
}

bool DesktopChannel::Write(const wchar_t* text, const WriteStamp& stamp, LONG* sequence)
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
        LONG begun = 0;
        if (announcements != nullptr)
        {
            begun = BeginAnnouncedWrite(*announcements);
            InterlockedExchange(&announcements->heldFor, 0);
        }
        const size_t length = text != nullptr ? wcslen(text) : 0;
        for (size_t i = 0; i < SendUnits; ++i)
            units[i] = i < length ? text[i] : L'\0';
        if (announcements != nullptr)
        {
            // What belongs to the text goes in before the word turns even,
            // so that a reader with an exact copy finds it with the copy.
            // The grace period and the request's time count from the
            // complete text.
            const LONG ended = static_cast<LONG>(static_cast<ULONG>(begun) + 1u);
            if (stamp.holdFor != 0)
            {
                InterlockedExchange(&announcements->sendHeldUntil,
                                    static_cast<LONG>(GetTickCount() + CommandGraceMs));
                InterlockedExchange(&announcements->heldFor, stamp.holdFor);
            }
            if (stamp.requestOrigin != 0)
            {
                InterlockedExchange(&announcements->requestTick, static_cast<LONG>(GetTickCount()));
                InterlockedExchange(&announcements->requestOrigin, stamp.requestOrigin);
                InterlockedExchange(&announcements->requestSequence, ended);
            }
            InterlockedExchange(&announcements->signalledSequence, ended);
            const LONG written = EndAnnouncedWrite(*announcements, begun);
            if (sequence != nullptr && stamp.requestOrigin != 0)
                *sequence = written;
        }
        if (sendWritten)
            SetEvent(sendWritten.Get());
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

    // The elapsed count adds 0.1 per interval rather than reading a clock,
    // so a limit of 3 gives up after exactly 30 intervals and 31 searches at
    // their ends (and one more search at every signal of the companion's in
    // between).
    double elapsed = 0.0;
    for (;;)
    {
        if (cancelRequested.load())
            break;
        if (stillWanted != nullptr && !stillWanted(context))
            break;
        if (limitSeconds != NoLimit && elapsed >= limitSeconds)
            break;
        const ULONGLONG lookAt = GetTickCount64() + ReplyPollMs;
        bool cancelled = false;
        while (IsWokenBefore(lookAt))
        {
            // Every wake-up is a look. A cancel ends the interval as the look
            // at its end would, searching first: a reply that is there is
            // reported, and the request stays for the next wait. It is
            // looked for at every wake-up, since a companion's signal that
            // never stops would hide CancelWait's.
            if (ReceiveTextContains(pattern))
            {
                waitInProgress.store(false);
                return 0;
            }
            if (cancelRequested.load())
            {
                cancelled = true;
                break;
            }
        }
        if (cancelled)
            break;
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

bool DesktopChannel::IsWokenBefore(ULONGLONG lookAt) const
{
    const HANDLE handles[2] = {replyWritten.Get(), waiterWake.Get()};
    return WaitForAny(handles, lookAt) >= 0;
}

bool DesktopChannel::WaitForReplySignal(ULONGLONG deadline, HANDLE process) const
{
    const HANDLE handles[2] = {replyWritten.Get(), process};
    return WaitForAny(handles, deadline) >= 0;
}

bool DesktopChannel::CancelWait(ULONGLONG deadline)
{
    if (!waitInProgress.load())
        return true;
    cancelRequested.store(true);
    if (waiterWake)
        SetEvent(waiterWake.Get());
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

void DesktopChannel::SetCompanion(std::shared_ptr<const CompanionProcess> watched) noexcept
{
    companion = std::move(watched);
}

std::optional<CompanionWords> DesktopChannel::TrustedCompanion() const noexcept
{
    return companionState.Of(companion.get());
}

std::optional<CompanionWords> DesktopChannel::WordsOf(
    const CompanionProcess* process) const noexcept
{
    return companionState.Of(process);
}

bool DesktopChannel::WriteSelection(const std::vector<std::wstring>& paths, LONG conversation,
                                    LONG leftOut) noexcept
{
    return selection.Write(paths, conversation, leftOut);
}

void DesktopChannel::Close()
{
    cancelRequested.store(true);
    if (waiterWake)
        SetEvent(waiterWake.Get());
    sendSection.Reset();
    receiveSection.Reset();
    companionState.Close();
    selection.Close();
    companion.reset();
    sendWritten.Reset();
    replyWritten.Reset();
    sendSeen.Reset();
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
