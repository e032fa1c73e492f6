#pragma once

// The background thread that keeps the companion's menu current while it is
// shown: it waits without limit on the channel for further replies, applies
// each to the menu named in linkState (handler/MenuUpdate.h), acknowledges it
// whatever its status, and waits again, until its wait is cancelled or it is
// asked to stop (EndMenuUpdateThread, link/LinkState.h).
//
// At most one update thread runs: it is the channel's only waiter while it
// runs. updateThreadRunning is true from before the thread starts until it no
// longer touches the channel, the menus or linkState. The thread holds a
// reference on its own module until it has left, so that the module can be
// unloaded the moment updateThreadRunning goes false.

#include <windows.h>

// Starts MenuUpdateThread and keeps its handle in linkState.updateThread.
// False, and nothing started, when an update thread still runs or the thread
// cannot be created.
bool StartMenuUpdateThread();

// The thread routine. The argument is not used; the exit code is 0.
DWORD WINAPI MenuUpdateThread(void* unused);
