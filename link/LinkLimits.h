#pragma once

// The longest each wait of the link may hold the thread that waits. Explorer
// calls the handler on the threads of its windows; every wait on such a
// thread ends within one of these, whatever the companion does or fails to do.

#include <windows.h>

// The companion's time to answer a menu request: 30 looks, 100 ms apart.
inline constexpr DWORD MenuReplyLimitMs = 3000;

// How long a send waits behind another thread's send, which holds the send
// section only while it writes it.
inline constexpr DWORD SendQueueLimitMs = 500;

// How long CancelWait waits for the pending wait to give up when nothing
// else bounds it.
inline constexpr DWORD CancelLimitMs = 2000;

// How long stopping the update thread waits for it to let go of the channel
// and the menus. Applying a reply makes no wait of its own, and nothing
// the thread waits for (a reply, the turn across processes) outlasts a stop
// request by more than one poll, so the limit is only a bound; if it is
// reached, the stop gives up and says so.
inline constexpr DWORD UpdateThreadStopLimitMs = 1000;

// How long a host call other than a right-click (a command, a release) waits
// for another window's use of the link to end.
inline constexpr DWORD LinkTurnLimitMs = 3000;

// How long a holder of the turn across processes may go without renewing it
// before another process takes it over. A holder renews it at every look
// while it waits for a reply; only a holder that has hung, or whose process
// has stopped without giving the turn back, goes that long. A holder whose
// process has gone is overtaken at once.
inline constexpr DWORD LogonTurnLeaseMs = 1500;

// How long the unload query waits for another process's exchange to end
// before it lets go of the link without telling the companion: whoever holds
// the turn is talking to the companion, and an unload request would cut in.
inline constexpr DWORD UnloadTurnLimitMs = 500;

// A GetTickCount64 deadline timeoutMs from now.
inline ULONGLONG DeadlineAfter(DWORD timeoutMs)
{
    return GetTickCount64() + timeoutMs;
}

inline bool HasPassed(ULONGLONG deadline)
{
    return GetTickCount64() >= deadline;
}
