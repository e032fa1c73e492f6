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
// operations that change the link or use its channel take the held turn as
// proof (HeldLinkTurn, which only a LinkTurn that got the turn hands out).
// Only the update thread works outside the turn, and whoever holds the turn
// stops it before the channel is used for anything else.
//
// Other processes of the logon host the handler too; between processes the
// exchange, a command and the unload request also hold the turn across
// processes (link/LogonTurn.h), taken after this one.
//
// None of these functions throws or reports an error beyond what it returns.

#include "link/CompanionProcess.h"
#include "link/DesktopChannel.h"
#include "link/LogonTurn.h"
#include "link/MenuConversation.h"
#include "link/MenuUpdateTarget.h"
#include "platform/Raii.h"

#include <windows.h>

#include <memory>

inline constexpr const wchar_t* CompanionFileName = L"RaVedozud.exe";

class LinkTurn;

// The proof that the calling thread holds the link's turn: made only by a
// LinkTurn that got it, and valid while that LinkTurn lives.
class HeldLinkTurn
{
  public:
    HeldLinkTurn(const HeldLinkTurn&) = delete;
    HeldLinkTurn& operator=(const HeldLinkTurn&) = delete;

  private:
    friend class LinkTurn;
    HeldLinkTurn() = default;
};

// The link's turn, held for the object's lifetime. Waiting for it ends at a
// deadline; a thread that holds the turn already (a call re-entered from a
// message loop further up its stack) does not get it again and does not wait.
class LinkTurn
{
  public:
    enum class State
    {
        Held,
        // This thread holds the turn further up its stack.
        Reentered,
        // Another thread kept it past the deadline.
        TimedOut,
    };

    // deadline: a GetTickCount64 value; a deadline that has passed tries once.
    // With stillWanted, the wait also ends (TimedOut) at the first poll at
    // which stillWanted(context) answers false.
    explicit LinkTurn(ULONGLONG deadline, TurnWanted stillWanted = nullptr,
                      const void* context = nullptr) noexcept;
    ~LinkTurn();
    LinkTurn(const LinkTurn&) = delete;
    LinkTurn& operator=(const LinkTurn&) = delete;

    explicit operator bool() const noexcept { return state == State::Held; }
    State Outcome() const noexcept { return state; }
    // The proof the link's operations take; null unless the turn is held.
    const HeldLinkTurn* Held() const noexcept { return state == State::Held ? &held : nullptr; }

  private:
    State state = State::TimedOut;
    HeldLinkTurn held;
};

// Called before each menu request and before a command on a closed link. The
// first time (and the first time after CloseCompanionLink) it initialises COM
// on the calling thread, creates the channel and the turn section and works
// out the companion's path from the handler's InprocServer32 registration;
// while the link is open it only stops a running update thread (within
// UpdateThreadStopLimitMs, and by stopDeadline, a GetTickCount64 value, when
// that comes first). A turn section that a menu still holds
// (link/MenuConversation.h) is the one the link takes again.
void OpenCompanionLink(const HeldLinkTurn& turn) noexcept;
void OpenCompanionLink(const HeldLinkTurn& turn, ULONGLONG stopDeadline) noexcept;

// Starts the companion when no process of that name runs. Called under the
// turn across processes, so that two processes that find it missing at the
// same moment do not both start one. Without a usable registration there is
// no path and the companion is not started. Nothing waits for a companion it
// starts. Returns the companion's process, to watch while waiting for its
// reply; null when there is none or it cannot be opened. *startedNow, when
// given, says whether this call started it.
std::shared_ptr<const CompanionProcess> EnsureCompanionRuns(const HeldLinkTurn& turn,
                                                            const LogonTurn& logonTurn,
                                                            bool* startedNow = nullptr) noexcept;

// The process of a companion that runs, found as IsCompanionRunning finds
// it, to watch; null when none runs or it cannot be opened. Asked again when
// the watched process has ended: a companion that starts its real self
// anew and exits leaves that one running.
std::shared_ptr<const CompanionProcess> RunningCompanionProcess(const HeldLinkTurn& turn) noexcept;

bool IsLinkOpen() noexcept;

// The link's channel, null while the link is closed.
DesktopChannel* CompanionChannel(const HeldLinkTurn& turn) noexcept;

// The turn section shared with the other processes, null while the link is
// closed or when it could not be made.
const LogonTurnSection* LogonTurns(const HeldLinkTurn& turn) noexcept;

// Records that this process sent the latest menu request, under logonTurn;
// the conversation comes back for the menu to keep (none when logonTurn
// holds nothing).
MenuConversation StartConversation(const HeldLinkTurn& turn, LogonTurn& logonTurn) noexcept;

// Starts the update thread for target's menu, serving the conversation that
// logonTurn started (link/UpdateThread.h). False when the link is closed,
// logonTurn is not held, a thread still runs, or none can be created.
bool StartMenuUpdates(const HeldLinkTurn& turn, const LogonTurn& logonTurn,
                      std::shared_ptr<MenuUpdateTarget> target) noexcept;

// Stops the update thread when it serves target's menu (any menu for null),
// within UpdateThreadStopLimitMs. True when no such thread runs afterwards.
bool StopMenuUpdates(const HeldLinkTurn& turn, const MenuUpdateTarget* target) noexcept;

bool AreMenuUpdatesRunning() noexcept;

// True while the update thread serves target's menu. Needs no turn: only the
// exchange of target's own menu starts a thread for it.
bool AreMenuUpdatesServing(const MenuUpdateTarget* target) noexcept;

// True when a process whose executable's base name is the companion's file
// name (compared without case) runs among the processes this process may
// open (platform/ProcessListing.h). False when the processes cannot be
// listed.
bool IsCompanionRunning() noexcept;

// The companion's full path as the link works it out (the folder of the
// handler's registered module plus the companion's file name), read from
// the registration afresh; null without a usable registration. Needs no
// turn and no open link.
CoTaskString RegisteredCompanionPath() noexcept;

// Called by DllCanUnloadNow; never waits for the link's turn. Stops the
// update thread, tells the companion that the handler lets go of the link,
// closes and destroys the channel and forgets the companion's path.
// True when the link is closed afterwards (or was already). False leaves the
// link and its menu as they are, for a later call: another thread is using
// the link, or the update thread could not be stopped in time.
//
// The unload request goes out only when the companion's latest menu request
// came from this process: otherwise it serves another process's menu, and
// telling it this one lets go would cut into that. It waits at most
// UnloadTurnLimitMs for another process's turn; then the link closes
// without a word.
// COM is uninitialised here when this is the thread that initialised it.
bool CloseCompanionLink() noexcept;
