#include "link/LogonTurn.h"

#include "link/LinkLimits.h"
#include "platform/Raii.h"

namespace
{
constexpr DWORD TurnPollMs = 5;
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

LogonTurnSection::LogonTurnSection() noexcept : section_(Name, sizeof(LogonTurnRecord)) {}

LONG LogonTurnSection::Conversation() const noexcept
{
    LogonTurnRecord* record = Record();
    return record != nullptr ? InterlockedCompareExchange(&record->conversation, 0, 0) : 0;
}

LogonTurn::LogonTurn(const LogonTurnSection& section, ULONGLONG deadline,
                     const std::atomic<bool>* giveUp) noexcept
    : record_(section.Record())
{
    if (record_ == nullptr)
        return;
    ULONGLONG nextHolderCheck = 0;
    for (;;)
    {
        const LONG64 current = InterlockedCompareExchange64(&record_->turn, 0, 0);
        bool mayTake = current == 0 || LeaseHasRunOut(current);
        if (!mayTake && GetTickCount64() >= nextHolderCheck)
        {
            // The holder's process is trusted only when it was recorded for
            // this very holder: a new holder writes its process before its
            // token.
            const LONG holderToken = InterlockedCompareExchange(&record_->holderToken, 0, 0);
            const DWORD holder =
                static_cast<DWORD>(InterlockedCompareExchange(&record_->holderProcessId, 0, 0));
            mayTake = holderToken == TokenOf(current) && HasProcessGone(holder);
            nextHolderCheck = GetTickCount64() + HolderCheckEveryMs;
        }
        if (mayTake)
        {
            const LONG token = NextToken(*record_);
            const LONG64 word = TurnWord(token, GetTickCount() + LogonTurnLeaseMs);
            if (InterlockedCompareExchange64(&record_->turn, word, current) == current)
            {
                InterlockedExchange(&record_->holderProcessId,
                                    static_cast<LONG>(GetCurrentProcessId()));
                InterlockedExchange(&record_->holderToken, token);
                token_ = token;
                word_ = word;
                return;
            }
        }
        if (GetTickCount64() >= deadline || (giveUp != nullptr && giveUp->load()))
            return;
        Sleep(TurnPollMs);
    }
}

LogonTurn::~LogonTurn()
{
    if (token_ != 0)
        InterlockedCompareExchange64(&record_->turn, 0, word_);
}

bool LogonTurn::Renew() noexcept
{
    if (token_ == 0)
        return false;
    const LONG64 renewed = TurnWord(token_, GetTickCount() + LogonTurnLeaseMs);
    if (InterlockedCompareExchange64(&record_->turn, renewed, word_) != word_)
    {
        token_ = 0;
        return false;
    }
    word_ = renewed;
    return true;
}

void LogonTurn::StartConversation() noexcept
{
    if (token_ != 0)
        InterlockedExchange(&record_->conversation, token_);
}
