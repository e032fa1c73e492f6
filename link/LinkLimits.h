#pragma once

// The longest each wait of the link may hold the thread that waits. Explorer
// calls the handler on the threads of its windows; every wait on such a
// thread ends within one of these, whatever the companion does or fails to do.
//
// Every look at the companion's section stays where these put it; between
// two looks the link waits on the companion's signal (protocol/Wakeups.h),
// which brings one more look forward and changes no bound. So, on a host's
// thread, at most:
//   a right-click (the classic menu)  RequestLimitMs + CommandGraceMs +
//                                     MenuReplyLimitMs, and the search, the
//                                     start and the build: about 4.8 s;
//   a command                         CommandTurnLimitMs + CommandGraceMs +
//                                     SendQueueLimitMs: 1.4 s;
//   a release                         LinkTurnLimitMs + UpdateThreadStopLimitMs;
//   the unload query                  UpdateThreadStopLimitMs +
//                                     UnloadTurnLimitMs + CommandGraceMs.
// The first menu of Windows 11 has bounds of its own, shorter
// (command/LumoExplorerCommand.h).

#include <windows.h>

// The companion's time to answer a menu request, counted from the moment the
// request is in the send section: one look at the receive section then, and
// 30 more, 100 ms apart by the clock, the last one 3 s after the request;
// the companion's signal that it has written brings a look forward.
// Nothing that comes before the request (the turns, stopping an earlier
// update thread, finding or starting the companion) takes from it; a
// companion whose process ends during the wait ends it at the next look.
inline constexpr DWORD MenuReplyLimitMs = 3000;
inline constexpr DWORD ReplyLookMs = 100;

// How long a holder of the turn across processes may go without renewing it
// before another process takes it over. A holder renews it at every look
// while it waits for a reply, and gives it up at the first look after the
// companion's process has gone; only a holder that has hung, or whose process
// has stopped without giving the turn back, goes that long. A holder whose
// process has gone is overtaken within a tenth of a second.
inline constexpr DWORD LogonTurnLeaseMs = 1500;

// How long a right-click may wait before it writes its request: for the
// link's turn, for an earlier update thread to stop and for the turn across
// processes, all within this one deadline. It is the turn's lease plus one
// look: a holder that hangs while it holds the turn (its thread suspended or
// paged out) renewed its lease at its last look at the latest, so the lease
// runs out within LogonTurnLeaseMs of the moment it hung, and a right-click
// that met it takes the turn over and still writes its request, with its
// companion's whole 3 s to come. The search for the companion, its start (a
// process listing, ShellExecuteExW, which waits for nothing of the
// companion) and the wait for a command's grace period (CommandGraceMs) come
// on top. So a right-click holds the host's thread for at most this, plus
// the grace period, plus the reply's 3 s, plus the search, the start and the
// menu's build: about 4.8 s.
inline constexpr DWORD RequestLimitMs = LogonTurnLeaseMs + ReplyLookMs;

// How long a command (or the unload request) stands in the send section
// before any handler, in this process or another, writes over it: long
// enough for a companion that looks at least every 60 ms to have seen it.
// A writer that finds the send section held waits for the rest, at most
// this long, and less once a companion that signals says it has read the
// text (protocol/CompanionState.h, seenSequence).
inline constexpr DWORD CommandGraceMs = 100;

// How long a command waits for the link's turn and the turn across processes
// together. With the grace period and the send's own queue
// (SendQueueLimitMs, which nobody holds while the turns are held) a command
// holds the host's thread for at most 1.4 s.
inline constexpr DWORD CommandTurnLimitMs = 800;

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

// How long a host call other than a right-click or a command (a release, a
// build on its own) waits for another window's use of the link to end.
inline constexpr DWORD LinkTurnLimitMs = 3000;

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
