#pragma once

// The routine of the background thread that keeps the companion's menu
// current while it is shown: it waits without limit on the channel for
// further replies, applies each to the menu of the latest right-click
// (handler/MenuUpdate.h), acknowledges it whatever its status, and waits
// again, until its wait is cancelled or it is asked to stop. The link starts
// and stops it (StartMenuUpdates, StopMenuUpdates in link/CompanionLink.h).

#include <windows.h>

// session: the MenuUpdateSession* the link hands over. The exit code is 0.
DWORD WINAPI MenuUpdateThread(void* session) noexcept;
