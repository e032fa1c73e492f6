#pragma once

// What the menu update thread works with, handed to it when it starts. All of
// it stays valid until the thread has finished: the link neither replaces nor
// closes the channel while an update thread runs.

#include "link/DesktopChannel.h"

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
};
