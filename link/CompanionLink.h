#pragma once

// Sets up, keeps and releases the link to the companion process: COM on the
// calling thread, the one DesktopChannel of the process, and the companion's
// full path, which is the folder of the handler's registered module plus the
// companion's file name. All state lives in linkState (link/LinkState.h).
// None of these functions throws or reports an error.

inline constexpr const wchar_t* CompanionFileName = L"RaVedozud.exe";

// Called by QueryContextMenu before each menu request. The first time (and
// the first time after CloseCompanionLink) it initialises COM on the calling
// thread, creates the channel and works out the companion's path from the
// handler's InprocServer32 registration; while the link is open it only ends
// a running update thread (EndMenuUpdateThread). Every time, it starts the
// companion when no process of that name runs. Without a usable registration
// there is no path and the companion is not started.
void OpenCompanionLink() noexcept;

// True when a process whose executable's base name is the companion's file
// name (compared without case) runs among the first 1000 processes this
// process may open. False when the processes cannot be listed.
bool IsCompanionRunning() noexcept;

// Called by DllCanUnloadNow. Ends the update thread, tells the companion
// that the handler lets go of the link, closes and destroys the channel and
// forgets the companion's path; hostMenu is cleared. When an update thread is
// still inside the channel after the bounded wait, or another thread is using
// the link (LinkUse), the link stays open (the module then refuses to unload)
// and the next call retries.
// COM is uninitialised here when this is the thread that initialised it.
void CloseCompanionLink() noexcept;
