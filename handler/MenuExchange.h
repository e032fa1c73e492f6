#pragma once

// One exchange with the companion for a file's menu, and the command request,
// each under the link's turn and within a deadline: what both menus (the
// classic handler and the packaged command) share, so that the companion sees
// the same requests whichever menu the user opened.

#include <windows.h>

#include <functional>

enum class ExchangeOutcome
{
    Replied,
    Reentered,
    TurnTimedOut,
    NoLink,
    NoReply
};

// What the reader makes of the reply it was handed.
struct ReplyUse
{
    // False: not an answer to a menu request (a "Success" reply without a
    // menubar, i.e. an update reply); it is cleared and the wait goes on until
    // the deadline.
    bool firstReply = true;
    // Non-null: start the update thread serving this owner's menu (classic
    // menu only).
    const void* updatesFor = nullptr;
};

// One exchange with the companion for path, under the link's turn, all within
// deadline (a GetTickCount64 value): locate or start the companion, send the
// menu request, wait for a complete reply, hand its text to reader (called on
// this thread under the turn; it must not throw), then acknowledge it.
ExchangeOutcome ExchangeMenuRequest(
    const wchar_t* path, ULONGLONG deadline,
    const std::function<ReplyUse(const wchar_t* replyText)>& reader) noexcept;

// Sends the command request for offset under the link's turn within deadline;
// S_OK, or an HRESULT saying why not (a timeout, no link).
HRESULT SendCommandRequest(unsigned offset, ULONGLONG deadline) noexcept;
