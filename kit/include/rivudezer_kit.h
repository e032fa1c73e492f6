/*
 * rivudezer_kit.h: the companion kit, the companion's whole side of the link
 * to the RiVudezer context-menu handler, as a library with a plain C
 * interface. A vendor's desktop program links it (the DLL RiVudezerKit.dll
 * through its import library, or the static library), gives it two
 * callbacks, and starts it; the kit serves the handler's two shared sections
 * on a thread of its own:
 *
 *   - it reads every request exactly where the handler provides its
 *     sequence word (every current copy of the DLL does): never half
 *     written, and a request written again unchanged is a new one; with an
 *     older copy of the DLL it takes a changed text when two readings 10 ms
 *     apart agree. It answers a menu request already waiting when it starts;
 *   - it calls the menu callback with the file's path; the callback builds
 *     the tree through RvKitMenuAdd...; the kit numbers the entries as the
 *     handler does, escapes the captions, drops control characters, and
 *     writes the reply into the receive section only while that section is
 *     all zero, the closing tag last;
 *   - it sends the updates any thread posts for an entry (caption, enabled),
 *     coalesced, whenever the receive section is the companion's again;
 *   - it calls the command callback with the entry and the path of the menu
 *     the command came from;
 *   - it keeps the installers' contract (RvKitHandleCommandLine,
 *     RvKitClaimInstance).
 *
 * Language: C99 or C++; no C++ type, no exception crosses this interface.
 * Strings are UTF-16 (wchar_t, as the platform's wide functions take them),
 * zero-terminated. Every function uses the calling convention RVKIT_CALL
 * (__stdcall: what C# P/Invoke, Delphi's stdcall and Python's ctypes.WinDLL
 * expect; on x64 it is the one x64 convention). Callbacks use it too.
 *
 * Linking: against the DLL, include this header as it is and link the import
 * library (RiVudezerKit.lib / libRiVudezerKit.dll.a); ship RiVudezerKit.dll
 * beside the program. It imports system DLLs only. Against the static
 * library, define RVKIT_STATIC before including this header. The 32-bit and
 * 64-bit builds serve the same sections: a 32-bit program serves the 64-bit
 * handler in Explorer.
 *
 * Results: functions that can fail return an RvKitResult: RVKIT_OK (0), or
 * one of the negative RVKIT_E_ codes below. They report through their
 * results alone, never through the thread's last-error value (which they
 * may change).
 *
 * Threads: both callbacks run on the kit's thread, one at a time, never on a
 * thread of the program's. While a callback runs the kit does not look at
 * the sections, so a callback returns quickly and leaves lengthy work to a
 * thread of the program's (which posts updates). A callback must not stop or
 * destroy the kit (those calls return RVKIT_E_WRONG_THREAD from inside one)
 * and must not throw. The kit's thread looks at the sections every 55 ms
 * while nothing happens (at most about 18 looks a second) and every 10 ms
 * while an exchange is under way (a reply or an update waiting to be taken,
 * updates waiting to be sent, a write of the send section seen half done).
 *
 * Unload: when the handler lets go of the link ("Unload"), the kit takes
 * back a reply the handler has not read and drops pending updates; the menu
 * it served last still reports its commands (a menu that stays open may
 * send one).
 *
 * Ownership: the kit copies every string it is given before the call
 * returns. A string the kit hands to a callback belongs to the kit and is
 * valid until the callback returns. An RvKit is owned by the program from
 * RvKitCreate to RvKitDestroy; an RvKitMenu belongs to the kit and is valid
 * only inside the menu callback it was given to.
 */
#ifndef RIVUDEZER_KIT_H
#define RIVUDEZER_KIT_H

#include <stdint.h>
#include <wchar.h>

/* The version of this header: major in bits 16 to 23, minor in 8 to 15,
 * patch in 0 to 7. RvKitVersion() returns the library's; a program checks
 * that the major parts agree. */
#define RVKIT_VERSION_MAJOR 1
#define RVKIT_VERSION_MINOR 0
#define RVKIT_VERSION_PATCH 0
#define RVKIT_MAKE_VERSION(major, minor, patch)                                                    \
    ((uint32_t)(((uint32_t)(major) << 16) | ((uint32_t)(minor) << 8) | (uint32_t)(patch)))
#define RVKIT_VERSION                                                                              \
    RVKIT_MAKE_VERSION(RVKIT_VERSION_MAJOR, RVKIT_VERSION_MINOR, RVKIT_VERSION_PATCH)

#define RVKIT_CALL __stdcall

/* Every function has C linkage, in C++ too. */
#ifdef __cplusplus
#define RVKIT_EXTERN extern "C"
#else
#define RVKIT_EXTERN extern
#endif
#if defined(RVKIT_STATIC)
#define RVKIT_API RVKIT_EXTERN
#else
#define RVKIT_API RVKIT_EXTERN __declspec(dllimport)
#endif

typedef int32_t RvKitResult;

#define RVKIT_OK 0
/* An argument is null, out of range, or names no such thing. */
#define RVKIT_E_INVALID (-1)
/* Out of memory, or a system resource could not be had. */
#define RVKIT_E_RESOURCES (-2)
/* The kit is not in the state the call needs (started twice, say). */
#define RVKIT_E_STATE (-3)
/* The shared sections could not be created or mapped. */
#define RVKIT_E_SECTIONS (-4)
/* The call would wait for the calling thread itself: RvKitStop or
 * RvKitDestroy called from inside a callback. Nothing was done. */
#define RVKIT_E_WRONG_THREAD (-5)
/* The time given ran out first. */
#define RVKIT_E_TIMEOUT (-6)
/* The entry belongs to a menu that is no longer shown (a newer menu was
 * asked for, the handler unloaded, or nobody took its updates): the update
 * is dropped. Not a fault; the program just stops updating that entry. */
#define RVKIT_E_STALE (-7)
/* Another instance of the program runs in this logon (RvKitClaimInstance). */
#define RVKIT_E_ALREADY_RUNNING (-8)

/* The kit: one per program. Opaque. */
typedef struct RvKit RvKit;
/* The menu being built, inside the menu callback only. Opaque. */
typedef struct RvKitMenu RvKitMenu;

/* An entry of a menu: an opaque 32-bit value, never 0 and never RVKIT_TOP,
 * handed out by RvKitMenuAdd... and valid for as long as its menu is the one
 * the kit serves. It may be kept, copied and passed to any thread; a value
 * whose menu has gone is refused with RVKIT_E_STALE, never taken for an
 * entry of another menu (unless 65536 menus later, when the values come
 * round again). */
typedef uint32_t RvKitEntry;

/* The parent for entries of the top submenu: the one below the menu's top
 * entry (the title) that the handler puts into the host's menu. */
#define RVKIT_TOP ((RvKitEntry)0xFFFFFFFFu)

/* For RvKitUpdateEntry: leave the entry's enabled state as it is. */
#define RVKIT_KEEP (-1)

/* No limit, for the timeouts below. */
#define RVKIT_INFINITE 0xFFFFFFFFu

/*
 * The menu callback: the handler asks for the menu of the file (or folder)
 * at path. Called on the kit's thread, one call at a time. path is the path
 * exactly as the handler sent it (not escaped; it may hold '&').
 *
 * The callback builds the tree with RvKitMenuSetTitle and RvKitMenuAdd... on
 * menu, or answers RvKitMenuAnswerBusy or RvKitMenuAnswerError instead, and
 * returns. It may hand entries to other threads, which may post updates for
 * them at once (RvKitUpdateEntry), even before the callback returns.
 *
 * Time: the handler waits 3 seconds for the reply. A callback that returns
 * later than 2.5 seconds after the kit saw the request gets no reply at all,
 * and so does a menu whose reply cannot be written by then (the receive
 * section still holds an earlier reply): the kit discards the late menu, so
 * that it can never be taken as the answer to the next request (the user
 * sees the handler's placeholder for this one), and its entries are stale.
 * Answer at once from what is known, and post updates for what takes
 * longer.
 *
 * Size: the reply must fit the receive section (4095 units). A menu that
 * does not is answered with an error status saying so, which the handler
 * shows in a message box; no entry of it is shown, and its entries are
 * stale from then on. RvKitMenuAdd... returns 0 once the menu has grown
 * too large to send.
 */
typedef void(RVKIT_CALL* RvKitMenuCallback)(RvKitMenu* menu, const wchar_t* path, void* context);

/*
 * The command callback: the user picked entry in the menu that the kit
 * built for path (the path given to that menu's callback). Called on the
 * kit's thread. Where the handler says which menu a command comes from
 * (the right-click it names for a command it leaves standing, in its turn
 * section), the entry and path are that menu's, among the last 8 menus the kit
 * answered; otherwise they are of the menu it answered last (also after the
 * handler unloaded: a menu that stays open may still send one). A command
 * naming anything else (a separator, a submenu with entries below it, no
 * entry, a menu the kit does not know) is not reported.
 */
typedef void(RVKIT_CALL* RvKitCommandCallback)(RvKitEntry entry, const wchar_t* path,
                                               void* context);

/* The version of the library (see RVKIT_VERSION). Any thread. */
RVKIT_API uint32_t RVKIT_CALL RvKitVersion(void);

/*
 * Creates a kit, not yet serving. menuCallback is required; commandCallback
 * may be null (commands are then ignored). context is passed to both as it
 * is. On success *kit receives the kit, which the program destroys with
 * RvKitDestroy. Any thread.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitCreate(RvKitMenuCallback menuCallback,
                                             RvKitCommandCallback commandCallback, void* context,
                                             RvKit** kit);

/*
 * Opens (or creates) the shared sections and starts the kit's thread. A menu
 * request already waiting in the send section (the handler started the
 * program for it) is answered. RVKIT_E_STATE when it is serving already;
 * RVKIT_E_SECTIONS when the sections cannot be had. A kit may be started
 * again after RvKitStop. Any thread but the kit's; RvKitStart, RvKitStop
 * and RvKitDestroy on one kit are made by one thread at a time.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitStart(RvKit* kit);

/*
 * Stops serving: asks the kit's thread to end and waits for it, up to
 * timeoutMs (RVKIT_INFINITE: no limit). The thread ends within one look
 * (10 to 55 ms) unless a callback is running; it then ends as soon as the
 * callback returns. An update that the handler has not taken is withdrawn;
 * a menu reply that the handler has not read yet stays for it.
 * RVKIT_OK when the thread has ended (or none was running);
 * RVKIT_E_TIMEOUT when a callback still runs (call RvKitStop again);
 * RVKIT_E_WRONG_THREAD from inside a callback: a callback must never stop
 * the kit (it would wait for itself); nothing is done, and the callback
 * should tell another thread to stop the kit instead.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitStop(RvKit* kit, uint32_t timeoutMs);

/*
 * Stops the kit without limit (as RvKitStop with RVKIT_INFINITE), releases
 * the instance (RvKitClaimInstance) and frees the kit. Null is allowed.
 * RVKIT_E_WRONG_THREAD from inside a callback (nothing is done). Afterwards
 * the kit and every RvKitEntry of it are gone: no other thread may be inside
 * a call on it or call it again, so the program ends (or waits for) its own
 * threads that post updates first. A program that loads RiVudezerKit.dll
 * itself destroys every kit before it unloads the DLL.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitDestroy(RvKit* kit);

/* --- Building a menu (inside the menu callback, on the kit's thread) --- */

/* The caption of the top entry, the one the handler puts into the host's
 * menu. Empty until set. The top entry shows enabled when it has entries
 * below it, grayed when it has none. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuSetTitle(RvKitMenu* menu, const wchar_t* caption);

/*
 * Adds an entry at the end of parent's submenu: parent is RVKIT_TOP or an
 * entry that RvKitMenuAddSubmenu returned for this menu. Entries may be
 * added in any order; the kit numbers them as the handler does (the top
 * entry 0, then every entry of the tree in order, a parent before its
 * children, separators included) when the callback returns.
 *
 * Captions: '&' marks the next letter as the access key ("&&" for an
 * ampersand), a tab separates a right-aligned part; other control
 * characters, and characters XML cannot carry, are dropped; the rest is
 * escaped for the reply. enabled: nonzero enabled, 0 grayed.
 *
 * Returns the new entry, or 0 when parent is not a submenu of this menu,
 * menu or caption is null, or the menu has grown too large to send (the
 * menu is then answered with the error status for a menu too large).
 */
RVKIT_API RvKitEntry RVKIT_CALL RvKitMenuAddItem(RvKitMenu* menu, RvKitEntry parent,
                                                 const wchar_t* caption, int32_t enabled);

/* Adds an entry that owns a submenu; entries added with it as parent go
 * into that submenu. The handler always shows such an entry enabled, and
 * never updates it. One without entries below it shows as a plain entry. */
RVKIT_API RvKitEntry RVKIT_CALL RvKitMenuAddSubmenu(RvKitMenu* menu, RvKitEntry parent,
                                                    const wchar_t* caption);

/* Adds a separator line (it takes a number like every entry; it is never
 * updated and never sends a command). */
RVKIT_API RvKitEntry RVKIT_CALL RvKitMenuAddSeparator(RvKitMenu* menu, RvKitEntry parent);

/* Answers "Busy" instead of the tree: the handler shows one grayed entry.
 * The entries added are discarded. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuAnswerBusy(RvKitMenu* menu);

/* Answers with an error status instead of the tree: the handler shows text
 * in a message box and adds nothing. text should be neither "Success" nor
 * "Busy"; it is escaped, and cut to fit the section. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuAnswerError(RvKitMenu* menu, const wchar_t* text);

/* --- Live updates (any thread) --- */

/*
 * Changes an item (not a separator, not a submenu) of the menu being shown:
 * caption replaces the caption (null keeps it); enabled 0 grays the entry,
 * RVKIT_KEEP leaves its state, any other value enables it. Updates are coalesced: the handler gets
 * each changed entry's latest state, in one update reply as soon as the receive section is the
 * companion's, grouped as the handler reads them.
 *
 * An update posted while the menu callback still runs goes with the menu
 * reply itself. Updates are dropped, and the entry is stale, when a new menu
 * is asked for, when the handler unloads, or when an update has stood in the
 * receive section for 2 seconds without being taken (the menu has closed;
 * the update is withdrawn, so that the next right-click never takes it for
 * its menu).
 *
 * RVKIT_OK (queued), RVKIT_E_STALE (that menu is no longer shown),
 * RVKIT_E_INVALID (not an entry that can change: a separator, a submenu
 * with entries below it, the top entry; or a null kit). Never blocks for longer than another
 * thread's post.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitUpdateEntry(RvKit* kit, RvKitEntry entry,
                                                  const wchar_t* caption, int32_t enabled);

/* --- The installers' contract: one instance per logon, --stop, --uninstall ---
 *
 * The handler starts the program (RaVedozud.exe beside the DLL) without
 * arguments whenever no process of that name runs. The installers stop it
 * before they replace or remove its files, by running it with one argument
 * and trusting the exit code:
 *
 *   RaVedozud.exe --stop       asks the running instance to stop and waits
 *                              until it has exited (up to 10 seconds)
 *   RaVedozud.exe --uninstall  the same; then the program removes what it
 *                              keeps beside itself (logs, caches)
 *
 *   exit code 0  it stopped
 *             1  no instance was running
 *             2  it did not stop in time
 *
 * A program keeps this contract with the two calls below: first thing in
 * main, RvKitHandleCommandLine; then RvKitClaimInstance, and an exit with
 * code 0 when another instance runs; then serve until RvKitWaitForStopRequest
 * (or the handle of RvKitStopRequestHandle) says a --stop came.
 */

/* What RvKitHandleCommandLine found: no installer argument (run normally);
 * --stop, done (exit with *exitCode); --uninstall: the instance was asked to
 * stop, and unless *exitCode is 2 the program now removes its own files,
 * then exits with *exitCode. */
#define RVKIT_COMMAND_NONE 0
#define RVKIT_COMMAND_STOP 1
#define RVKIT_COMMAND_UNINSTALL 2

/*
 * Looks at the program's command line (commandLine as GetCommandLineW gives
 * it, the program's name first; null: GetCommandLineW()). When its first
 * argument is "--stop" or "--uninstall", signals the running instance,
 * waits up to 10 seconds for it to exit, sets *exitCode (0, 1 or 2 above)
 * and returns RVKIT_COMMAND_STOP or RVKIT_COMMAND_UNINSTALL. Otherwise
 * returns RVKIT_COMMAND_NONE and leaves *exitCode alone. Needs no kit; any
 * thread.
 */
RVKIT_API int32_t RVKIT_CALL RvKitHandleCommandLine(const wchar_t* commandLine, int32_t* exitCode);

/*
 * Makes this process the one instance of the program in the logon (a named
 * mutex, held until RvKitDestroy or the process's exit) and gets ready to
 * receive --stop. RVKIT_OK; RVKIT_E_ALREADY_RUNNING when another instance
 * runs (exit with code 0 then: the handler may start the program while it
 * runs already); RVKIT_E_STATE when this kit holds it already. Call it, and
 * RvKitDestroy, on the same thread (the program's main thread): a mutex is
 * released by the thread that holds it, and otherwise only when the process
 * exits.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitClaimInstance(RvKit* kit);

/*
 * Waits up to timeoutMs (RVKIT_INFINITE: no limit) for a --stop or
 * --uninstall from another process. 1 when one came, 0 when the time ran
 * out, RVKIT_E_STATE without the instance. Any thread.
 */
RVKIT_API int32_t RVKIT_CALL RvKitWaitForStopRequest(RvKit* kit, uint32_t timeoutMs);

/*
 * The event (a HANDLE) that a --stop signals, for a program that waits in
 * its own loop (MsgWaitForMultipleObjects). Owned by the kit: valid until
 * RvKitDestroy, never closed by the program. Null without the instance.
 */
RVKIT_API void* RVKIT_CALL RvKitStopRequestHandle(RvKit* kit);

/* --- Events, for the program's log (optional) ---
 *
 * What the kit did that no other callback shows. Called on the kit's thread
 * like the other callbacks, with the context given to RvKitCreate; text
 * belongs to the kit and is valid during the call (never null, maybe
 * empty). number and entry as each event says; entry is 0 where it says
 * nothing. */
/* text: a request the kit does not know. */
#define RVKIT_EVENT_UNKNOWN_REQUEST 1
/* A menu request cut off at the section's end; text: the path's head.
 * Answered with an error status, without the menu callback. */
#define RVKIT_EVENT_PATH_TOO_LONG 2
/* number: the entries added before the menu no longer fitted. Answered with
 * an error status. */
#define RVKIT_EVENT_MENU_TOO_LARGE 3
/* number: milliseconds from the request to the callback's return. No reply
 * was written. */
#define RVKIT_EVENT_MENU_LATE 4
/* number: the command's offset; entry and text: the entry it names, when it
 * names one that sends no command (a separator, a submenu; the top entry,
 * with entry 0), and its caption. */
#define RVKIT_EVENT_COMMAND_IGNORED 5
/* number: the offset of a command found waiting at the start: not reported
 * again. */
#define RVKIT_EVENT_COMMAND_AT_START 6
/* The handler let go of the link. */
#define RVKIT_EVENT_UNLOAD 7
/* number: 0 a menu reply, 1 an update, taken back unread; text: why. */
#define RVKIT_EVENT_WITHDRAWN 8
/* number: the entries in it; text: each as a blank, its offset, a blank and
 * its caption in double quotes. */
#define RVKIT_EVENT_UPDATE_SENT 9

typedef void(RVKIT_CALL* RvKitEventCallback)(int32_t event, uint32_t number, RvKitEntry entry,
                                             const wchar_t* text, void* context);

/* Sets (or, with null, clears) the event callback. RVKIT_E_STATE while the
 * kit serves: set it before RvKitStart. */
RVKIT_API RvKitResult RVKIT_CALL RvKitSetEventCallback(RvKit* kit, RvKitEventCallback callback);

/* --- Statistics, for tests and benchmarks ---
 *
 * Counts since RvKitCreate. Their meaning may change between minor versions;
 * a program does not act on them. size must be set to sizeof(RvKitStatistics)
 * before the call (fields past it are not written). Any thread.
 */
typedef struct RvKitStatistics
{
    uint32_t size;
    uint32_t looks;         /* times the kit's thread looked at the sections */
    uint32_t menuRequests;  /* menu requests taken */
    uint32_t menuReplies;   /* menu replies written (menus, Busy, errors) */
    uint32_t lateMenus;     /* menus discarded because the callback was too slow */
    uint32_t updateReplies; /* update replies written */
    uint32_t withdrawn;     /* replies taken back unread */
    uint32_t commands;      /* commands reported to the command callback */
    uint32_t exactReads;    /* texts (requests, acknowledgements) taken by the sequence word */
    uint32_t doubleReads;   /* texts taken by two agreeing readings */
} RvKitStatistics;

RVKIT_API RvKitResult RVKIT_CALL RvKitGetStatistics(RvKit* kit, RvKitStatistics* statistics);

#endif /* RIVUDEZER_KIT_H */
