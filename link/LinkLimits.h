#pragma once

// The longest each wait of the link may hold the thread that waits. Explorer
// calls the handler on the threads of its windows; every wait on such a
// thread ends within one of these, whatever the companion does or fails to do.

#include <windows.h>

// The companion's time to answer a menu request: 30 looks, 100 ms apart.
inline constexpr DWORD MenuReplyLimitMs = 3000;

// How long an acknowledgement waits for a companion that echoes "ACK" into
// the receive section to replace it; then the turn is taken back regardless.
inline constexpr DWORD AckEchoLimitMs = 3000;

// How long a send waits behind another thread's send, which holds the send
// section for at most one acknowledgement's echo wait.
inline constexpr DWORD SendQueueLimitMs = AckEchoLimitMs + 500;

// How long CancelWait waits for the pending wait to give up when nothing
// else bounds it.
inline constexpr DWORD CancelLimitMs = 2000;

// How long stopping the update thread waits for it to let go of the channel
// and the menus. A reply is applied in well under a millisecond; only a
// companion that holds the acknowledgement (the echo above) keeps the thread
// longer, and then the stop gives up and says so.
inline constexpr DWORD UpdateThreadStopLimitMs = 2000;

// How long a host call other than a right-click (a command, a release) waits
// for another window's use of the link to end.
inline constexpr DWORD LinkTurnLimitMs = 3000;

// A GetTickCount64 deadline timeoutMs from now.
inline ULONGLONG DeadlineAfter(DWORD timeoutMs)
{
    return GetTickCount64() + timeoutMs;
}

inline bool HasPassed(ULONGLONG deadline)
{
    return GetTickCount64() >= deadline;
}
