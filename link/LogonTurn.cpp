#include "link/LogonTurn.h"

#include "link/LinkLimits.h"
#include "platform/Raii.h"

namespace
{
// How often a waiter asks whether the holder's process still exists; the
// question costs a kernel call and the answer rarely changes.
constexpr DWORD HolderCheckEveryMs = 100;

LONG64 TurnWord(LONG token, DWORD leaseEnd)
{
    return static_cast<LONG64>((static_cast<ULONG64>(static_cast<ULONG>(token)) << 32) |
                               static_cast<ULONG64>(leaseEnd));
}

LONG TokenOf(LONG64 word)
{
    return static_cast<LONG>(static_cast<ULONG64>(word) >> 32);
}

DWORD LeaseEndOf(LONG64 word)
{
    return static_cast<DWORD>(static_cast<ULONG64>(word) & 0xFFFFFFFFu);
}

// GetTickCount wraps after 49 days; the difference is what counts.
bool LeaseHasRunOut(LONG64 word)
{
    return static_cast<LONG>(GetTickCount() - LeaseEndOf(word)) >= 0;
}

// True only when the process is known to have gone: one that cannot be
// opened for want of rights still counts as alive, and then only its lease
// ends its turn.
bool HasProcessGone(DWORD processId)
{
    if (processId == 0 || processId == GetCurrentProcessId())
        return false;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD exitCode = 0;
    return GetExitCodeProcess(process.Get(), &exitCode) && exitCode != STILL_ACTIVE;
}

LONG NextToken(LogonTurnRecord& record)
{
    LONG token = 0;
    while (token == 0)
        token = InterlockedIncrement(&record.lastToken);
    return token;
}
} // namespace

LogonTurnSection::LogonTurnSection() noexcept : section(Name, TurnSectionBytes)
{
    // A section made with the core alone cannot be mapped any larger.
    if (section)
    {
        extended = true;
        InterlockedExchange(&section.As<TurnSection>()->layout, TurnSectionLayout);
    }
    else
    {
        section = SharedSection(Name, TurnSectionCoreBytes);
    }
}

LONG LogonTurnSection::Conversation() const noexcept
{
    LogonTurnRecord* record = Record();
    return record != nullptr ? InterlockedCompareExchange(&record->conversation, 0, 0) : 0;
}

LogonTurn::LogonTurn(const LogonTurnSection& section, ULONGLONG deadline,
                     const std::atomic<bool>* giveUp) noexcept
    : record(section.Record()), extension(section.Extension())
{
    Take(deadline, giveUp, nullptr, nullptr);
}

LogonTurn::LogonTurn(const LogonTurnSection& section, ULONGLONG deadline, TurnWanted stillWanted,
                     const void* context) noexcept
    : record(section.Record()), extension(section.Extension())
{
    Take(deadline, nullptr, stillWanted, context);
}

void LogonTurn::Take(ULONGLONG deadline, const std::atomic<bool>* giveUp, TurnWanted stillWanted,
                     const void* context) noexcept
{
    if (record == nullptr)
        return;
    ULONGLONG nextHolderCheck = 0;
    for (;;)
    {
        const LONG64 current = InterlockedCompareExchange64(&record->turn, 0, 0);
        bool mayTake = current == 0 || LeaseHasRunOut(current);
        if (!mayTake && GetTickCount64() >= nextHolderCheck)
        {
            // The holder's process is trusted only when it was recorded for
            // this very holder: a new holder writes its process before its
            // token.
            const LONG holderToken = InterlockedCompareExchange(&record->holderToken, 0, 0);
            const DWORD holder =
                static_cast<DWORD>(InterlockedCompareExchange(&record->holderProcessId, 0, 0));
            mayTake = holderToken == TokenOf(current) && HasProcessGone(holder);
            nextHolderCheck = GetTickCount64() + HolderCheckEveryMs;
        }
        if (mayTake)
        {
            const LONG drawn = NextToken(*record);
            const LONG64 taken = TurnWord(drawn, GetTickCount() + LogonTurnLeaseMs);
            if (InterlockedCompareExchange64(&record->turn, taken, current) == current)
            {
                InterlockedExchange(&record->holderProcessId,
                                    static_cast<LONG>(GetCurrentProcessId()));
                InterlockedExchange(&record->holderToken, drawn);
                token = drawn;
                word = taken;
                return;
            }
        }
        if (GetTickCount64() >= deadline || (giveUp != nullptr && giveUp->load()) ||
            (stillWanted != nullptr && !stillWanted(context)))
            return;
        Sleep(TurnPollMs);
    }
}

LogonTurn::~LogonTurn()
{
    if (token != 0)
        InterlockedCompareExchange64(&record->turn, 0, word);
}

bool LogonTurn::Renew() noexcept
{
    if (token == 0)
        return false;
    const LONG64 renewed = TurnWord(token, GetTickCount() + LogonTurnLeaseMs);
    if (InterlockedCompareExchange64(&record->turn, renewed, word) != word)
    {
        token = 0;
        return false;
    }
    word = renewed;
    return true;
}

void LogonTurn::StartConversation() noexcept
{
    if (token == 0)
        return;
    InterlockedExchange(&record->conversation, token);
    if (extension != nullptr)
        InterlockedExchange(&extension->conversationProcessId,
                            static_cast<LONG>(GetCurrentProcessId()));
}
