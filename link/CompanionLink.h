#pragma once

// Sets up, keeps and releases the link to the companion process: COM on the
// calling thread, the one DesktopChannel of the process, the companion's full
// path (the folder of the handler's registered module plus the companion's
// file name), and the update thread that keeps an open menu current.
//
// Explorer calls in from the thread of every window and asks whether the DLL
// may unload from any thread, so the link serves one user at a time: a
// right-click's whole exchange (request, wait, build, acknowledgement), a
// command, a release or a teardown each hold the link's turn, and the
// operations that change the link or use its channel take the turn as proof.
// Only the update thread works outside the turn, and whoever holds the turn
// stops it before the channel is used for anything else.
//
// None of these functions throws or reports an error beyond what it returns.

#include "link/DesktopChannel.h"

#include <windows.h>

inline constexpr const wchar_t* CompanionFileName = L"RaVedozud.exe";

// The link's turn, held for the object's lifetime. Waiting for it ends at a
// deadline; a thread that holds the turn already (a call re-entered from a
// message loop further up its stack) does not get it again and does not wait.
class LinkTurn
{
  public:
    // deadline: a GetTickCount64 value; a deadline that has passed tries once.
    explicit LinkTurn(ULONGLONG deadline) noexcept;
    ~LinkTurn();
    LinkTurn(const LinkTurn&) = delete;
    LinkTurn& operator=(const LinkTurn&) = delete;

    explicit operator bool() const noexcept { return held_; }

  private:
    bool held_ = false;
};

// Called before each menu request. The first time (and the first time after
// CloseCompanionLink) it initialises COM on the calling thread, creates the
// channel and works out the companion's path from the handler's
// InprocServer32 registration; while the link is open it only stops a running
// update thread (within UpdateThreadStopLimitMs). Every time, it starts the
// companion when no process of that name runs. Without a usable registration
// there is no path and the companion is not started.
void OpenCompanionLink(const LinkTurn& turn) noexcept;

bool IsLinkOpen() noexcept;

// The link's channel, null while the link is closed.
DesktopChannel* CompanionChannel(const LinkTurn& turn) noexcept;

// Records the menu of a right-click, which the update thread then serves.
void SetMenuTarget(const LinkTurn& turn, HMENU hostMenu, UINT firstCommandId) noexcept;

// Starts the update thread for owner's menu: routine runs with a
// MenuUpdateSession* (link/MenuUpdateSession.h). False when the link is
// closed, a thread still runs, or none can be created.
bool StartMenuUpdates(const LinkTurn& turn, LPTHREAD_START_ROUTINE routine,
                      const void* owner) noexcept;

// Stops the update thread when it serves owner's menu (any menu for null),
// within UpdateThreadStopLimitMs. True when no such thread runs afterwards.
bool StopMenuUpdates(const LinkTurn& turn, const void* owner) noexcept;

bool AreMenuUpdatesRunning() noexcept;

// True while the update thread serves owner's menu. Needs no turn: only
// owner's own right-click starts a thread for owner, on owner's thread.
bool AreMenuUpdatesServing(const void* owner) noexcept;

// True when a process whose executable's base name is the companion's file
// name (compared without case) runs among the first 1000 processes this
// process may open. False when the processes cannot be listed.
bool IsCompanionRunning() noexcept;

// Called by DllCanUnloadNow; never waits for the turn. Stops the update
// thread, tells the companion that the handler lets go of the link, closes
// and destroys the channel, forgets the companion's path and the menu. True
// when the link is closed afterwards (or was already). False leaves the link
// and its menu as they are, for a later call: another thread is using the
// link, or the update thread could not be stopped in time.
// COM is uninitialised here when this is the thread that initialised it.
bool CloseCompanionLink() noexcept;
