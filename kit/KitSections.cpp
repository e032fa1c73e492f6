#include "kit/KitSections.h"

#include "protocol/CompanionState.h"
#include "protocol/Protocol.h"
#include "protocol/SelectionSection.h"
#include "protocol/TurnSection.h"
#include "protocol/Wakeups.h"

#include <atomic>
#include <cwchar>

namespace rvkit
{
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
      turn(TurnSectionName, TurnSectionBytes, TurnSectionCoreBytes),
      state(CompanionStateSectionName, CompanionStateBytes),
      selection(SelectionSectionName, SelectionSectionBytes),
      sendWritten(CreateEventW(nullptr, FALSE, FALSE, SendWrittenEventName))
{
    if (!send)
        openError = send.Error();
    else if (!receive)
        openError = receive.Error();
    turnCoreOnly = turn && turn.MappedBytes() < TurnSectionBytes;
}

std::wstring KitSections::SendText() const
{
    if (!send)
        return {};
    return ReadText(send.As<volatile wchar_t>(), SendUnits);
}

bool KitSections::HasSequence() const
{
    return turn && !turnCoreOnly && turn.As<volatile TurnSection>()->layout == TurnSectionLayout;
}

LONG KitSections::Sequence() const
{
    const LONG sequence = turn.As<volatile TurnSection>()->sendSequence;
    std::atomic_thread_fence(std::memory_order_acquire);
    return sequence;
}

void KitSections::ReadStamps(SendReading& reading) const
{
    if (!turn)
        return;
    const volatile TurnSection* words = turn.As<volatile TurnSection>();
    reading.conversation = words->core.conversation;
    if (!HasSequence())
        return;
    const LONG stampedSequence = words->requestSequence;
    reading.requestTick = words->requestTick;
    reading.origin = words->requestOrigin;
    reading.stamped = reading.exact && stampedSequence == reading.sequence;
    reading.unsignalled = reading.exact && words->signalledSequence != reading.sequence;
    reading.heldKnown = reading.exact && !reading.unsignalled;
    reading.heldFor = reading.heldKnown ? words->heldFor : 0;
}

LONG KitSections::HeldConversation() const
{
    if (!HasSequence())
        return 0;
    const volatile TurnSection* words = turn.As<volatile TurnSection>();
    const LONG conversation = words->heldFor;
    // The tick until which the command stands, compared by difference.
    const LONG left = static_cast<LONG>(static_cast<DWORD>(words->sendHeldUntil) - GetTickCount());
    return left > 0 ? conversation : 0;
}

DWORD KitSections::TurnHolder() const
{
    if (!turn)
        return 0;
    const volatile TurnSection* words = turn.As<volatile TurnSection>();
    return words->core.turn != 0 ? static_cast<DWORD>(words->core.holderProcessId) : 0;
}

bool KitSections::ReadSelection(LONG conversation, SelectionCopy& copy) const
{
    if (!selection || conversation == 0)
        return false;
    const volatile SelectionHeader* header = selection.As<volatile SelectionHeader>();
    if (header->layout != SelectionLayout || header->conversation != conversation)
        return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    const LONG count = header->count;
    const LONG omitted = header->omitted;
    const LONG units = header->units;
    if (count <= 0 || count > SelectionPathLimit || omitted < 0 || units <= 0 ||
        static_cast<size_t>(units) > SelectionTextUnits)
        return false;
    const volatile wchar_t* text = reinterpret_cast<const volatile wchar_t*>(
        selection.As<volatile char>() + sizeof(SelectionHeader));
    // Exactly count paths, none empty, the last one's zero the last unit:
    // a header and text that do not hold together are not taken.
    std::vector<std::wstring> paths;
    std::wstring path;
    for (LONG i = 0; i < units; ++i)
    {
        const wchar_t c = text[i];
        if (c != L'\0')
        {
            path += c;
            continue;
        }
        if (path.empty())
            return false;
        paths.push_back(std::move(path));
        path.clear();
    }
    if (!path.empty())
        return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (header->conversation != conversation || paths.size() != static_cast<size_t>(count))
        return false;
    copy.paths = std::move(paths);
    copy.omitted = static_cast<uint32_t>(omitted);
    return true;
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

bool KitSections::ReceiveHasClosingTag() const
{
    if (!receive)
        return false;
    const std::wstring text = ReadText(receive.As<volatile wchar_t>(), ReceiveUnits);
    return text.find(ReplyClosingTag) != std::wstring::npos;
}

bool KitSections::WriteReply(const std::wstring& reply, LONG answered)
{
    if (!receive || reply.size() >= ReceiveUnits || !ReceiveIsClear())
        return false;
    if (state)
        InterlockedExchange(&state.As<CompanionState>()->answeredSequence, answered);
    volatile wchar_t* units = receive.As<volatile wchar_t>();
    const size_t tag = wcslen(ReplyClosingTag);
    size_t bodyLength = reply.size();
    if (reply.size() >= tag && reply.compare(reply.size() - tag, tag, ReplyClosingTag) == 0)
        bodyLength -= tag;
    for (size_t i = 0; i < bodyLength; ++i)
        units[i] = reply[i];
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = bodyLength; i < reply.size(); ++i)
        units[i] = reply[i];
    std::atomic_thread_fence(std::memory_order_release);
    if (turn && !turnCoreOnly)
        SignalProcess(ReplyWrittenEventPrefix,
                      static_cast<DWORD>(turn.As<volatile TurnSection>()->conversationProcessId),
                      replyWritten, replyWrittenFor);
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
    if (turn && !turnCoreOnly)
        SignalProcess(ReplyWrittenEventPrefix,
                      static_cast<DWORD>(turn.As<volatile TurnSection>()->conversationProcessId),
                      replyWritten, replyWrittenFor);
}

void KitSections::PublishState(LONG features)
{
    if (!state)
        return;
    CompanionState* words = state.As<CompanionState>();
    InterlockedExchange(&words->processId, 0);
    InterlockedExchange(&words->seenSequence, 0);
    InterlockedExchange(&words->answeredSequence, 0);
    for (volatile LONG& word : words->reserved)
        word = 0;
    InterlockedExchange(&words->features, features);
    InterlockedExchange(&words->layout, CompanionStateLayout);
    InterlockedExchange(&words->processId, static_cast<LONG>(GetCurrentProcessId()));
}

void KitSections::WithdrawState()
{
    if (!state)
        return;
    CompanionState* words = state.As<CompanionState>();
    InterlockedExchange(&words->processId, 0);
    InterlockedExchange(&words->features, 0);
}

void KitSections::Seen(LONG sequence)
{
    if (state)
        InterlockedExchange(&state.As<CompanionState>()->seenSequence, sequence);
    const DWORD holder = TurnHolder();
    if (holder != 0 && !turnCoreOnly)
        SignalProcess(SendSeenEventPrefix, holder, sendSeen, sendSeenFor);
}

void KitSections::SignalProcess(const wchar_t* prefix, DWORD processId, KitHandle& cached,
                                DWORD& cachedFor)
{
    if (processId == 0)
        return;
    if (!cached || cachedFor != processId)
    {
        wchar_t name[WakeupNameUnits];
        WakeupEventName(prefix, processId, name);
        // Opened, never created: a process that signals nothing has no such
        // event, and one the kit made would outlive nobody's wait.
        cached.Reset(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
        cachedFor = processId;
    }
    if (cached)
        SetEvent(cached.Get());
}

bool SendReader::IsWaitingRequest(const std::wstring& text)
{
    // The first text the kit finds is the request the handler started the
    // program for when it is a menu request: its writer is about now, and
    // counts as much as one seen writing. Anything else is a leftover of
    // an earlier run, however old.
    return text.rfind(MenuRequestPrefix, 0) == 0;
}

void SendReader::StandAWhile()
{
    LARGE_INTEGER frequency{};
    LARGE_INTEGER start{};
    if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&start))
    {
        Sleep(1);
        return;
    }
    const LONGLONG ticks = frequency.QuadPart * StandingMicroseconds / 1000000;
    LARGE_INTEGER now = start;
    while (now.QuadPart - start.QuadPart < ticks)
    {
        YieldProcessor();
        if (!QueryPerformanceCounter(&now))
            return;
    }
}

bool SendReader::TakeAbandonedNotice()
{
    return std::exchange(abandonedNotice, false);
}

SendReader::Result SendReader::Read(const KitSections& sections, SendReading& reading,
                                    ULONGLONG now)
{
    olderWriter = false;
    if (sections.HasSequence())
    {
        const LONG before = sections.Sequence();
        if ((before & 1) != 0)
        {
            // Odd at look after look: a write under way takes microseconds,
            // so a word odd for longer was left by a writer that died midway.
            // Once that is seen, the word stays odd for as long as writers
            // that advance it by two keep writing (the copies of the DLL
            // that do not make it even first), and every text is taken as
            // one that is not announced, without waiting again.
            if (!odd)
            {
                odd = true;
                oddSince = now;
            }
            if (!abandoned && now - oddSince < AbandonedWriteMs)
                return Result::InProgress;
            if (!abandoned)
            {
                abandoned = true;
                abandonedNotice = true;
            }
            return ReadStanding(sections, reading);
        }
        odd = false;
        if (abandoned)
        {
            // Even again after an abandoned write: a writer that makes the
            // word even first has ended its write, but one that advances it
            // by two is midway through its next; the text is taken once it
            // stands, and the word is trusted from then on.
            abandoned = false;
            haveSequence = true;
            lastSequence = before;
            return ReadStanding(sections, reading);
        }
        SendReading exact;
        exact.text = sections.SendText();
        exact.exact = true;
        exact.sequence = before;
        sections.ReadStamps(exact);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sections.Sequence() != before)
            return Result::InProgress;
        const bool written = haveSequence && before != lastSequence;
        const bool first = !haveSequence;
        haveSequence = true;
        lastSequence = before;
        // The word has only just appeared (a handler that keeps it opened the
        // section after the kit had read the text before): a text that a
        // writer which signals ended with this very value is its write.
        const bool justAnnounced =
            first && !exact.unsignalled && !(haveText && exact.text == lastText);
        if (written || (first && !haveText) || justAnnounced)
        {
            olderWriter = exact.unsignalled && (written || IsWaitingRequest(exact.text));
            haveText = true;
            lastText = exact.text;
            lastExact = true;
            reading = std::move(exact);
            return Result::New;
        }
        if (haveText && exact.text == lastText)
            return Result::Unchanged;
        // The text changed while the word did not: a writer that does not
        // announce its writes.
    }
    else
    {
        haveSequence = false;
    }
    return ReadStanding(sections, reading);
}

SendReader::Result SendReader::ReadStanding(const KitSections& sections, SendReading& reading)
{
    std::wstring text = sections.SendText();
    if (haveText && text == lastText)
        return Result::Unchanged;
    // A write of 1280 units takes microseconds: a text that reads the same a
    // moment later is a whole one.
    StandAWhile();
    if (sections.SendText() != text)
        return Result::InProgress;
    // Written without the announcement: an older writer.
    olderWriter = haveText || IsWaitingRequest(text);
    haveText = true;
    lastText = text;
    lastExact = false;
    reading = SendReading{};
    reading.text = std::move(text);
    sections.ReadStamps(reading);
    return Result::New;
}
} // namespace rvkit
