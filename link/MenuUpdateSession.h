#pragma once

// What the menu update thread works with, handed to it when it starts. All of
// it stays valid until the thread has finished: the link neither replaces nor
// closes the channel while an update thread runs.

#include "link/DesktopChannel.h"
#include "link/LogonTurn.h"

#include <windows.h>

#include <atomic>

struct MenuUpdateSession
{
    DesktopChannel* channel = nullptr;
    // The menu of the latest right-click, read afresh at each use, so that
    // updates follow the menu that is shown.
    const std::atomic<HMENU>* hostMenu = nullptr;
    const std::atomic<UINT>* firstCommandId = nullptr;
    // Set when the thread is to leave instead of waiting again.
    const std::atomic<bool>* stopRequested = nullptr;
    // The turn across processes, taken for each reply the thread applies,
    // and the conversation it serves: once the turn section names another,
    // another process (or a later right-click) has asked for a menu, and
    // what the companion writes from then on is not for this menu.
    const LogonTurnSection* logonTurns = nullptr;
    LONG conversation = 0;
};
