/*
 * rivudezer_kit.h: the companion kit, the companion's whole side of the link
 * to the RiVudezer context-menu handler, as a library with a plain C
 * interface. A vendor's desktop program links it (RiVudezerKit.dll through
 * its import library, or the static library), gives it its callbacks and
 * starts it; the kit serves the handler's shared sections on threads of its
 * own:
 *
 *   - it reads every request the handler writes, exactly where the handler
 *     announces its writes (every current copy of the DLL does), and by
 *     taking a text that stands for a few milliseconds where an older copy
 *     of the DLL in another process writes without announcing;
 *   - it calls the menu callback with the request (the path, the whole
 *     selection, which menu asks, the time left); the callback builds the
 *     tree through RvKitMenuAdd..., giving every entry a tag of the
 *     program's own; the kit numbers the entries as the handler does,
 *     escapes the captions, and writes the reply only while the request it
 *     answers is still the one the handler waits on;
 *   - it sends the updates any thread posts for an entry, coalesced;
 *   - it calls the command callback with the tag of the entry picked and the
 *     request of the menu it was picked in, for any of the menus it
 *     remembers;
 *   - it tells the program when the handler has let go of a menu, so that
 *     the program stops the work it does for it;
 *   - it keeps the installers' contract (--stop, --uninstall, one instance
 *     per logon).
 *
 * Version: 2.0.0. The 1.0.0 interface had fixed callback parameters, no
 * creation handshake and results of several shapes; every call changed, so
 * the major number changed, and a program built against 1.0.0 that compares
 * major numbers (as that header told it to) refuses this library instead of
 * calling it with the old parameters.
 *
 * What a minor version may do: add functions, add members at the end of
 * RvKitOptions, RvKitStatistics and RvKitEvent, add result codes, event
 * kinds, flags and origins. What never changes within a major version: the
 * meaning, parameters and numbering of anything declared here; a code, kind
 * or flag is never renumbered or reused. A program handles a result code,
 * event kind or origin it does not know as it handles the nearest one it
 * does (any negative result is a failure).
 *
 * Language: C99 or C++; no C++ type and no exception crosses this
 * interface. Strings are UTF-16 (wchar_t, as the platform's wide functions
 * take them), zero-terminated. Every function and callback uses the calling
 * convention RVKIT_CALL (__stdcall: what C# P/Invoke, Delphi's stdcall, Go's
 * syscall.NewCallback and Python's ctypes.WinDLL expect; on x64 it is the one
 * x64 convention).
 *
 * Constants: the results are members of an anonymous enum (int, as
 * RvKitResult is 32-bit signed); every other constant is unsigned and a
 * plain unsigned literal of the width of the type it is used with (32-bit,
 * RVKIT_TOP 64-bit). Binding generators keep both with these types.
 *
 * Linking: against the DLL, include this header as it is and link the import
 * library (libRiVudezerKit.dll.a); ship RiVudezerKit.dll beside the program.
 * The DLL exports the RvKit functions below and nothing else, and imports
 * system DLLs only. Against the static library, define RVKIT_STATIC before
 * including this header; the library defines no C++ name outside its own
 * namespace. The 32-bit and 64-bit builds serve the same sections: a 32-bit
 * program serves the 64-bit handler in Explorer.
 *
 * Results: every function returns an RvKitResult, RVKIT_OK (0) or a
 * negative RVKIT_E_ code, and gives its values through out-parameters. An
 * out-parameter is written only on RVKIT_OK unless a function says
 * otherwise. The two exceptions are RvKitVersion and RvKitResultText, which
 * cannot fail and return their value. A failing call also records, for the
 * calling thread, its result and the system error code behind it, where
 * there was one (RvKitGetLastError).
 *
 * Threads: the program needs no lock of its own around the kit.
 *   - Every callback runs on the kit's callback thread, one at a time, in
 *     the order in which the kit read what caused it; never on a thread of
 *     the program's. The sections are read and written on another thread of
 *     the kit's, which never runs the program's code: what it reads while a
 *     callback runs is queued, so a long callback loses no command. A menu
 *     callback still has only the time its request leaves
 *     (RvKitRequestGetTimeLeft): leave lengthy work to a thread of the
 *     program's, which posts updates.
 *   - RvKitMenu..., RvKitRequest... and RvKitCommand... calls are made inside
 *     the callback that was given the object, on its thread; an object used
 *     after its callback has returned is refused with RVKIT_E_STALE, on
 *     another thread with RVKIT_E_WRONG_THREAD, never taken for another
 *     menu's.
 *   - Every other call may be made on any thread, at any time, also while
 *     another thread stops or destroys the kit: RvKitStop ends every menu
 *     (later updates return RVKIT_E_STALE); RvKitDestroy waits for the calls
 *     in flight on other threads, and a kit pointer given after it is
 *     refused with RVKIT_E_INVALID (the pointer is a value the kit looks up,
 *     never memory it reads). A callback must not stop or destroy its own
 *     kit (RVKIT_E_WRONG_THREAD) and must not throw.
 *
 * Ownership: the kit copies every string it is given before the call
 * returns. A string or object the kit hands to a callback, or through an
 * accessor, belongs to the kit and is valid until that callback returns.
 * An RvKit is the program's from its creation to RvKitDestroy.
 *
 * Figures the kit promises (within a major version): replies of at most
 * 4095 UTF-16 units, counted exactly as written; a reply written only until
 * RVKIT_REPLY_MARGIN_MS before the handler gives up on its request (3 s for
 * the classic menu, 1 s for the first menu of Windows 11, counted from when
 * the request was written where the handler says so); the last 8 menus
 * remembered for their commands; an update unread for 2 s withdrawn and its
 * menu closed, and a menu reply still unread 2 s after the handler gave up
 * on its request likewise; at most 11 looks a second at the sections while
 * idle; a look at least every 5 ms while an older copy of the DLL is seen
 * writing, for 30 s after it was last seen (such a copy may overwrite its
 * command with its unload request 8 ms later), timed by a high-resolution
 * timer where the system has one (Windows 10 1803 and later; earlier systems
 * time it by their timer's tick, 15.6 ms unless a program asks for finer).
 * Statistics and the texts of events are informational: their meaning may
 * change, and a program does not act on them.
 */
#ifndef RIVUDEZER_KIT_H
#define RIVUDEZER_KIT_H

#include <stdint.h>
#include <wchar.h>

/* The version of this header: major in bits 16 to 23, minor in 8 to 15,
 * patch in 0 to 7. RVKIT_VERSION is the three parts together. RvKitVersion()
 * returns the library's. */
#define RVKIT_VERSION_MAJOR 2u
#define RVKIT_VERSION_MINOR 0u
#define RVKIT_VERSION_PATCH 0u
#define RVKIT_VERSION 0x00020000u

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

/* ------------------------------------------------------------------ */
/* Results                                                             */
/* ------------------------------------------------------------------ */

typedef int32_t RvKitResult;

enum
{
    RVKIT_OK = 0,
    /* An argument is null, out of range or not one the call takes: an
     * unknown flag, 0 or RVKIT_TOP given as an entry, a kit pointer that
     * was destroyed or never created. */
    RVKIT_E_INVALID = -1,
    /* Out of memory, or a system resource could not be had. */
    RVKIT_E_RESOURCES = -2,
    /* The kit is not in the state the call needs (started twice, the
     * instance claimed twice, a wait for a --stop without the instance, or
     * the kit destroyed during that wait). */
    RVKIT_E_STATE = -3,
    /* The shared sections could not be created or mapped. */
    RVKIT_E_SECTIONS = -4,
    /* The call would wait for the calling thread itself (RvKitStop or
     * RvKitDestroy inside a callback), or it uses a callback's object on
     * another thread. Nothing was done. */
    RVKIT_E_WRONG_THREAD = -5,
    /* The time given ran out first. */
    RVKIT_E_TIMEOUT = -6,
    /* The entry's menu is no longer shown (a newer menu was asked for, the
     * handler let go of it, or the kit stopped), or a callback's object was
     * kept past its callback. Not a fault: the program stops working for
     * that menu. */
    RVKIT_E_STALE = -7,
    /* Another instance of the program runs in this logon. */
    RVKIT_E_ALREADY_RUNNING = -8,
    /* The library is older than the header the program was built with (its
     * major.minor is lower), or of another major version. */
    RVKIT_E_VERSION = -9,
    /* The reply (or the update) would not fit the 4095 units the handler
     * reads. Nothing was changed. */
    RVKIT_E_TOO_LARGE = -10
};

/* ------------------------------------------------------------------ */
/* Objects and values                                                  */
/* ------------------------------------------------------------------ */

/* The kit: one per program. Opaque. */
typedef struct RvKit RvKit;
/* The menu being built, inside the menu callback only. Opaque. */
typedef struct RvKitMenu RvKitMenu;
/* A menu request: what the handler asked for, inside the callback that was
 * given it. Opaque. */
typedef struct RvKitRequest RvKitRequest;
/* A command: the entry the user picked, inside the command callback. */
typedef struct RvKitCommand RvKitCommand;

/* An entry of a menu, handed out by RvKitMenuAdd...: an opaque value, never
 * 0 and never RVKIT_TOP. It may be kept, copied and passed to any thread;
 * once its menu has gone it is refused with RVKIT_E_STALE and never taken
 * for an entry of another menu. */
typedef uint64_t RvKitEntry;

/* As a parent: the top submenu, the one below the menu's top entry (the
 * title) that the handler puts into the host's menu. As an entry (only
 * RvKitMenuSetIcon takes it): the top entry itself. The largest signed
 * 64-bit value, so that every language's 64-bit literal holds it. */
#define RVKIT_TOP 0x7FFFFFFFFFFFFFFFu

/* Entry flags (RvKitMenuAdd..., RvKitUpdateEntry). Bits not named here are
 * refused with RVKIT_E_INVALID. */
#define RVKIT_ENTRY_ENABLED 0x1u
/* Every flag this header names; the mask that changes them all. */
#define RVKIT_ENTRY_ALL_FLAGS 0x1u

/* No limit, for the timeouts below. */
#define RVKIT_INFINITE 0xFFFFFFFFu

/* A reply is written only until this long before the handler gives up on
 * its request. */
#define RVKIT_REPLY_MARGIN_MS 200u

/* Which menu asked (RvKitRequestGetOrigin). */
/* The handler did not say: an older copy of the DLL. Its limit is the
 * classic menu's. */
#define RVKIT_ORIGIN_UNKNOWN 0u
/* The classic context menu, in Explorer or any host; it waits 3 s. */
#define RVKIT_ORIGIN_CONTEXT_MENU 1u
/* The first context menu of Windows 11, which shows nothing until every
 * command has answered; it waits 1 s. */
#define RVKIT_ORIGIN_FIRST_MENU 2u

/* ------------------------------------------------------------------ */
/* Callbacks                                                           */
/* ------------------------------------------------------------------ */

/*
 * The menu callback: the handler asks for the menu of request. The callback
 * builds the tree with RvKitMenuSetTitle and RvKitMenuAdd... on menu, or
 * answers RvKitMenuAnswerBusy or RvKitMenuAnswerError, and returns. It may
 * hand entries to other threads, which may post updates for them at once
 * (they go with the menu's reply while the callback runs).
 *
 * The reply is written when the callback returns, if the handler still
 * waits for it: the same request is still the latest one (nothing written
 * since but the request again or an acknowledgement), and
 * RvKitRequestGetTimeLeft has not run out. Otherwise nothing is written (an
 * RVKIT_EVENT_MENU_LATE or RVKIT_EVENT_MENU_SUPERSEDED event says why): a
 * late reply can never be taken as the answer to another request. The same
 * request written again while the callback runs (a second right-click on the
 * same items) is answered by the same menu, in the time of the latest write:
 * RvKitRequestGetTimeLeft grows again. A menu request that a newer one
 * replaces, or whose time runs out, before its callback has begun gets no
 * callback at all.
 *
 * Every menu given to this callback is later given to the menu-closed
 * callback exactly once.
 */
typedef void(RVKIT_CALL* RvKitMenuCallback)(RvKitMenu* menu, const RvKitRequest* request,
                                            void* context);

/*
 * The command callback: the user picked an entry of a menu the kit built.
 * command gives the entry's tag and handle, and the request of the menu it
 * came from (its path and selection), for any of the last 8 menus the kit
 * answered: the one the handler names where it names one (a menu still open
 * in another process), otherwise the one answered last (also after the
 * handler let go of it or the kit closed it: a menu that stays open may
 * still send one). A command for a separator, a submenu with entries below
 * it, the top entry or an unknown number is not reported (an event says
 * so).
 */
typedef void(RVKIT_CALL* RvKitCommandCallback)(const RvKitCommand* command, void* context);

/*
 * The menu-closed callback: the handler has let go of the menu of request
 * (a newer request, the handler's unload, an update or a menu reply it left
 * unread, a reply that was never written, or the kit stopping): its entries' updates are
 * refused with RVKIT_E_STALE from now on, so the program stops the work it
 * does for it. Its commands may still come while the kit remembers it.
 * Called once for every menu given to the menu callback, after that callback
 * has returned.
 */
typedef void(RVKIT_CALL* RvKitMenuClosedCallback)(const RvKitRequest* request, void* context);

/*
 * Events, for the program's log: what the kit did that no other callback
 * shows. Informational: the kinds keep their numbers, but which events come
 * and their texts may change between versions. event and everything it
 * points to belong to the kit and are valid during the call.
 */
/* text: a request the kit does not know. */
#define RVKIT_EVENT_UNKNOWN_REQUEST 1u
/* A menu request cut off at the section's end; text: the path's head.
 * Answered with an error status, without the menu callback. */
#define RVKIT_EVENT_PATH_TOO_LONG 2u
/* An addition to a menu was refused with RVKIT_E_TOO_LARGE (once a
 * menu); number: the entries in the menu then. */
#define RVKIT_EVENT_MENU_TOO_LARGE 3u
/* number: milliseconds from the request to the callback's return (more
 * than the time it had), or, for a request whose time ran out before its
 * callback could begin (it got none), to when the kit gave it up. No reply
 * was written. */
#define RVKIT_EVENT_MENU_LATE 4u
/* number: the command's offset; tag and text: the entry it names, when
 * it names one that sends no command, and its caption. */
#define RVKIT_EVENT_COMMAND_IGNORED 5u
/* number: the offset of a command found waiting at the start: it was
 * for an earlier run and is not reported. */
#define RVKIT_EVENT_COMMAND_AT_START 6u
/* The handler let go of the link. */
#define RVKIT_EVENT_UNLOAD 7u
/* number: 0 a menu reply, 1 an update, taken back unread; text: why. */
#define RVKIT_EVENT_WITHDRAWN 8u
/* number: the entries in it; text: each as a blank, its offset, a blank
 * and its caption in double quotes. */
#define RVKIT_EVENT_UPDATE_SENT 9u
/* A newer request replaced the one a menu was built for before its
 * reply could be written. No reply was written. */
#define RVKIT_EVENT_MENU_SUPERSEDED 10u
/* A reply could not be written (the receive section never became free
 * in time, or it could not be made); number: 0 a menu reply, 1 an
 * update; text: why. */
#define RVKIT_EVENT_REPLY_NOT_WRITTEN 11u
/* This instance cleared what a companion that ended without finishing
 * left in the shared sections; text: what. */
#define RVKIT_EVENT_LEFTOVERS_CLEARED 12u
/* A writer of the send section left its write unfinished (its process
 * died midway); the kit reads past it. */
#define RVKIT_EVENT_ABANDONED_WRITE 13u
/* An older copy of the DLL is seen writing; number: 1 when the kit
 * begins looking often for it, 0 when it has not been seen for long
 * and the kit looks as seldom as it may again. */
#define RVKIT_EVENT_OLDER_WRITER 14u

typedef struct RvKitEvent
{
    /* sizeof(RvKitEvent) of the library that calls: members past it are
     * not there. */
    uint32_t size;
    /* RVKIT_EVENT_... */
    uint32_t kind;
    /* As each kind says; 0 otherwise. */
    uint32_t number;
    /* The system error code behind the event, where there was one; 0
     * otherwise. */
    uint32_t systemError;
    /* The tag of the entry the event names; 0 where it names none. */
    uintptr_t tag;
    /* Never null, maybe empty. */
    const wchar_t* text;
} RvKitEvent;

typedef void(RVKIT_CALL* RvKitEventCallback)(const RvKitEvent* event, void* context);

/* ------------------------------------------------------------------ */
/* Creating, starting, stopping                                        */
/* ------------------------------------------------------------------ */

/* What a kit is created with. Set every member not used to zero and size
 * to sizeof(RvKitOptions), for instance
 *
 *     RvKitOptions options = {0};     (in C++: RvKitOptions options{};)
 *     options.size = sizeof options;
 *
 * Members are only ever added at the end: a library given a smaller size
 * (a program built against an earlier minor version) takes the members
 * that size holds and the defaults for the rest. */
typedef struct RvKitOptions
{
    uint32_t size;
    /* Required. */
    RvKitMenuCallback onMenu;
    /* Each may be null: commands, closings or events are then not
     * reported. */
    RvKitCommandCallback onCommand;
    RvKitMenuClosedCallback onMenuClosed;
    RvKitEventCallback onEvent;
    /* Passed to every callback as it is. */
    void* context;
    /* The program's name as users know it, for the error texts the kit
     * writes for it (a path too long, a menu that could not be built), which
     * the handler shows in a message box; null: "The program". Copied. */
    const wchar_t* programName;
} RvKitOptions;

/*
 * Creates a kit, not yet serving, from options. Call it through the
 * RvKitCreate macro, which passes the header's version; a binding that
 * cannot use the macro passes RVKIT_VERSION itself. On success *kit
 * receives the kit, which the program destroys with RvKitDestroy; on any
 * failure (kit not null) *kit is set to null.
 * RVKIT_E_VERSION when the library is older than headerVersion or of
 * another major version; RVKIT_E_INVALID when options, its onMenu or kit is
 * null, or options->size is smaller than the first version's struct. Any
 * thread.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitCreateVersioned(uint32_t headerVersion,
                                                      const RvKitOptions* options, RvKit** kit);
#define RvKitCreate(options, kit) RvKitCreateVersioned(RVKIT_VERSION, (options), (kit))

/*
 * Opens (or creates) the shared sections and starts the kit's threads. A
 * menu request already waiting in the send section (the handler started the
 * program for it) is answered; a command waiting there is not (it was for
 * an earlier run). When this kit holds the instance (RvKitClaimInstance),
 * it first clears what a companion that ended without finishing left in the
 * sections. RVKIT_E_STATE when it serves already; RVKIT_E_SECTIONS when the
 * sections cannot be had. A kit may be started again after RvKitStop. Any
 * thread but the kit's callback thread.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitStart(RvKit* kit);

/*
 * Stops serving and waits up to timeoutMs (RVKIT_INFINITE: no limit) for
 * the kit's threads to end. Every menu is closed (the menu-closed callback
 * comes for each before the callback thread ends; commands still queued are
 * dropped); an update the handler has not taken is withdrawn; a menu reply
 * it has not read stays for it. RVKIT_OK when the threads have ended (or
 * none ran); RVKIT_E_TIMEOUT when a callback still runs (call RvKitStop
 * again); RVKIT_E_WRONG_THREAD from inside a callback (nothing is done: a
 * callback tells another thread to stop the kit). Any other thread.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitStop(RvKit* kit, uint32_t timeoutMs);

/*
 * Stops the kit without limit (as RvKitStop with RVKIT_INFINITE), releases
 * the instance, waits for the calls on other threads still inside the kit
 * (a RvKitWaitForStopRequest in flight returns RVKIT_E_STATE), and frees
 * it. Null is allowed (RVKIT_OK). Afterwards the pointer and every entry of
 * the kit are refused with RVKIT_E_INVALID and RVKIT_E_STALE. A program
 * that loads RiVudezerKit.dll itself destroys every kit before it unloads
 * the DLL. RVKIT_E_WRONG_THREAD from inside a callback. Any other thread.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitDestroy(RvKit* kit);

/* ------------------------------------------------------------------ */
/* The request (menu callback, command callback, menu-closed callback) */
/* ------------------------------------------------------------------ */

/* The path the handler sent (the first selected item's), exactly as sent:
 * not escaped, it may hold '&'. */
RVKIT_API RvKitResult RVKIT_CALL RvKitRequestGetPath(const RvKitRequest* request,
                                                     const wchar_t** path);

/* Which menu asked: RVKIT_ORIGIN_... */
RVKIT_API RvKitResult RVKIT_CALL RvKitRequestGetOrigin(const RvKitRequest* request,
                                                       uint32_t* origin);

/* Milliseconds left until the kit no longer writes this request's reply
 * (RVKIT_REPLY_MARGIN_MS before the handler gives up); 0 once that has
 * passed, and outside the menu callback. Counted from when the handler
 * wrote the request where it says so, otherwise from when the kit read it;
 * from its latest write when the same request is written again. */
RVKIT_API RvKitResult RVKIT_CALL RvKitRequestGetTimeLeft(const RvKitRequest* request,
                                                         uint32_t* milliseconds);

/* The whole selection: count paths (at least 1; the first is the request's
 * path), in the order the host gives them, and omitted items the handler
 * left out for its limits (1000 paths, 256 KB of path text). Where the
 * handler gives no selection (an older copy of the DLL), the request's path
 * alone. */
RVKIT_API RvKitResult RVKIT_CALL RvKitRequestGetSelectionCount(const RvKitRequest* request,
                                                               uint32_t* count, uint32_t* omitted);

/* The selection's path at index (0 to count - 1). */
RVKIT_API RvKitResult RVKIT_CALL RvKitRequestGetSelectedPath(const RvKitRequest* request,
                                                             uint32_t index, const wchar_t** path);

/* The tag the menu callback gave the menu (RvKitMenuSetTag); 0 when it
 * gave none. */
RVKIT_API RvKitResult RVKIT_CALL RvKitRequestGetMenuTag(const RvKitRequest* request,
                                                        uintptr_t* tag);

/* ------------------------------------------------------------------ */
/* Building a menu (inside the menu callback, on its thread)           */
/* ------------------------------------------------------------------ */

/* A tag of the program's own for the whole menu, handed back through
 * RvKitRequestGetMenuTag in its commands and its closing: a pointer to the
 * program's own state for that menu, say. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuSetTag(RvKitMenu* menu, uintptr_t tag);

/* The caption of the top entry, the one the handler puts into the host's
 * menu. Empty until set. The top entry shows enabled when it has entries
 * below it, grayed when it has none. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuSetTitle(RvKitMenu* menu, const wchar_t* caption);

/*
 * Adds an entry at the end of parent's submenu: parent is RVKIT_TOP or an
 * entry RvKitMenuAddSubmenu gave for this menu. The kit numbers the entries
 * as the handler does when the callback returns. tag is the program's own
 * value for the entry (anything, 0 included), handed back with its
 * commands. flags: RVKIT_ENTRY_ENABLED, or 0 for a grayed entry. entry, when
 * not null, receives the entry's handle, for updates.
 *
 * Captions: '&' marks the next letter as the access key ("&&" for an
 * ampersand); a tab separates a right-aligned part; the control characters
 * U+0000 to U+001F but the tab, U+007F to U+009F, unpaired surrogates,
 * U+FFFE and U+FFFF are dropped; the rest is escaped for the reply.
 *
 * RVKIT_E_INVALID when parent is not a submenu of this menu or caption is
 * null; RVKIT_E_TOO_LARGE when the reply would no longer fit (the menu
 * stays as it was, and may still be sent as it is).
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuAddItem(RvKitMenu* menu, RvKitEntry parent,
                                                  const wchar_t* caption, uint32_t flags,
                                                  uintptr_t tag, RvKitEntry* entry);

/* Adds an entry that owns a submenu; entries added with it as parent go into
 * that submenu. With entries below it the handler shows it enabled and it
 * sends no command; without any it is shown, updated and picked as an item
 * with its flags. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuAddSubmenu(RvKitMenu* menu, RvKitEntry parent,
                                                     const wchar_t* caption, uint32_t flags,
                                                     uintptr_t tag, RvKitEntry* entry);

/* Adds a separator line: it takes a number like every entry, is never
 * updated and never sends a command. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuAddSeparator(RvKitMenu* menu, RvKitEntry parent);

/* Gives an entry of this menu (or the top entry, RVKIT_TOP) an icon, as the
 * platform writes icon locations: file is an .ico file (index 0), or an
 * .exe or .dll with index the icon's position in it, or minus its resource
 * identifier. A handler that cannot read it shows the entry without an
 * icon; an older copy of the DLL ignores it. null file removes the icon.
 * RVKIT_E_TOO_LARGE when the reply would no longer fit. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuSetIcon(RvKitMenu* menu, RvKitEntry entry,
                                                  const wchar_t* file, int32_t index);

/* Answers "Busy" instead of the tree: the handler shows one grayed entry. */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuAnswerBusy(RvKitMenu* menu);

/* Answers with an error status instead of the tree: the handler shows text
 * in a message box and adds nothing. text should be neither "Success" nor
 * "Busy"; its characters are kept as a caption's, and it is cut to fit the
 * section (never inside a character). */
RVKIT_API RvKitResult RVKIT_CALL RvKitMenuAnswerError(RvKitMenu* menu, const wchar_t* text);

/* ------------------------------------------------------------------ */
/* The command (inside the command callback, on its thread)            */
/* ------------------------------------------------------------------ */

/* The tag given to the entry when it was added. */
RVKIT_API RvKitResult RVKIT_CALL RvKitCommandGetTag(const RvKitCommand* command, uintptr_t* tag);

/* The entry's handle (RVKIT_E_STALE for updates once its menu has closed). */
RVKIT_API RvKitResult RVKIT_CALL RvKitCommandGetEntry(const RvKitCommand* command,
                                                      RvKitEntry* entry);

/* The request of the menu the command came from: its path, selection and
 * menu tag. */
RVKIT_API RvKitResult RVKIT_CALL RvKitCommandGetRequest(const RvKitCommand* command,
                                                        const RvKitRequest** request);

/* ------------------------------------------------------------------ */
/* Live updates (any thread)                                           */
/* ------------------------------------------------------------------ */

/*
 * Changes an entry of a menu being shown (an item, or a submenu without
 * entries below it): caption replaces the caption (null keeps it); the
 * flags named in mask take their values from flags (mask 0 keeps them all).
 * Updates are coalesced: the handler gets each changed entry's latest state,
 * as soon as the receive section is the companion's again.
 *
 * RVKIT_OK (queued); RVKIT_E_STALE (the menu has closed: stop updating it);
 * RVKIT_E_INVALID (0 or RVKIT_TOP, a separator, a submenu with entries
 * below it, an unknown flag); RVKIT_E_TOO_LARGE (the caption makes the
 * entry too large for any update; nothing changes). Never blocks for longer
 * than another thread's post.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitUpdateEntry(RvKit* kit, RvKitEntry entry,
                                                  const wchar_t* caption, uint32_t flags,
                                                  uint32_t mask);

/* ------------------------------------------------------------------ */
/* The installers' contract: one instance per logon, --stop, --uninstall */
/* ------------------------------------------------------------------ */
/*
 * The handler starts the program (RaVedozud.exe beside the DLL) without
 * arguments whenever no process of that name runs. The installers stop it
 * before they replace or remove its files, by running it with one argument
 * and trusting the exit code:
 *
 *   RaVedozud.exe --stop       asks the running instance to stop and waits
 *                              until its process has ended (up to 10 s)
 *   RaVedozud.exe --uninstall  the same; then the program removes what it
 *                              keeps beside itself (logs, caches)
 *
 * A program keeps it with three calls: first thing in main,
 * RvKitHandleCommandLine (exit with its code when it found an installer's
 * argument); then RvKitClaimInstance, and an exit with code 0 when another
 * instance runs; then serve until RvKitWaitForStopRequest (or the handle of
 * RvKitGetStopRequestHandle) says a --stop came.
 */

/* What RvKitHandleCommandLine found. */
/* No installer's argument: run normally. */
#define RVKIT_INSTALLER_NONE 0u
/* --stop, done: exit with the exit code. */
#define RVKIT_INSTALLER_STOP 1u
/* --uninstall: the instance was asked to stop; unless the exit code is
 * RVKIT_EXIT_NOT_IN_TIME the program now removes its own files, then exits
 * with the exit code. */
#define RVKIT_INSTALLER_UNINSTALL 2u

/* The exit codes of --stop and --uninstall. */
/* The instance's process has ended. */
#define RVKIT_EXIT_STOPPED 0u
/* No instance was running. */
#define RVKIT_EXIT_NOT_RUNNING 1u
/* The instance did not end within 10 s. */
#define RVKIT_EXIT_NOT_IN_TIME 2u

/*
 * Looks at the program's command line (commandLine as GetCommandLineW gives
 * it, the program's name first; null: GetCommandLineW()). When its first
 * argument is "--stop" or "--uninstall", asks the running instance to stop,
 * waits up to 10 s for its process to end, and sets *installer and
 * *exitCode; otherwise sets *installer to RVKIT_INSTALLER_NONE and leaves
 * *exitCode alone. Needs no kit; any thread.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitHandleCommandLine(const wchar_t* commandLine,
                                                        uint32_t* installer, uint32_t* exitCode);

/*
 * Makes this process the one instance of the program in the logon and gets
 * ready to receive --stop. The kit holds the instance (on a thread of its
 * own) until RvKitDestroy or the process's end, so any thread may claim it
 * and any may destroy the kit. RVKIT_OK; RVKIT_E_ALREADY_RUNNING when
 * another instance runs (exit with code 0 then: the handler may start the
 * program while it runs already); RVKIT_E_STATE when this kit holds it
 * already.
 */
RVKIT_API RvKitResult RVKIT_CALL RvKitClaimInstance(RvKit* kit);

/* Waits up to timeoutMs (RVKIT_INFINITE: no limit) for a --stop or
 * --uninstall. RVKIT_OK when one came; RVKIT_E_TIMEOUT when the time ran
 * out; RVKIT_E_STATE without the instance, or when the kit is destroyed
 * meanwhile. Any thread. */
RVKIT_API RvKitResult RVKIT_CALL RvKitWaitForStopRequest(RvKit* kit, uint32_t timeoutMs);

/* The event (a HANDLE) that a --stop signals, for a program that waits in a
 * loop of its own (MsgWaitForMultipleObjects). Owned by the kit: valid until
 * RvKitDestroy, never closed by the program. RVKIT_E_STATE without the
 * instance. Any thread. */
RVKIT_API RvKitResult RVKIT_CALL RvKitGetStopRequestHandle(RvKit* kit, void** handle);

/* ------------------------------------------------------------------ */
/* Results' texts and errors (any thread)                              */
/* ------------------------------------------------------------------ */

/* The library's version (RVKIT_VERSION of the header it was built with).
 * Returns its value: it cannot fail. */
RVKIT_API uint32_t RVKIT_CALL RvKitVersion(void);

/* A text for any result, in English, for logs: static, never null (a code
 * the library does not know has a text saying so). Returns its value: it
 * cannot fail. */
RVKIT_API const wchar_t* RVKIT_CALL RvKitResultText(RvKitResult result);

/* The result of the calling thread's last failing call to the kit, and the
 * system error code (GetLastError) behind it, 0 where there was none.
 * RVKIT_OK and 0 before any call failed on this thread. A call that succeeds
 * leaves them as they are. Either pointer may be null. */
RVKIT_API RvKitResult RVKIT_CALL RvKitGetLastError(RvKitResult* result, uint32_t* systemError);

/* ------------------------------------------------------------------ */
/* Statistics, for tests and benchmarks (any thread)                   */
/* ------------------------------------------------------------------ */
/*
 * Counts since the kit was created. Informational: their meaning may change
 * between minor versions, and a program does not act on them. Set size to
 * sizeof(RvKitStatistics) before the call; members past it are not
 * written, and size is set to what was.
 */
typedef struct RvKitStatistics
{
    uint32_t size;
    uint32_t looks;           /* times the kit's reader looked at the sections */
    uint32_t wakeups;         /* looks woken by the handler's signal */
    uint32_t fastLooks;       /* looks at the short interval kept for older writers */
    uint32_t menuRequests;    /* menu requests read */
    uint32_t menuReplies;     /* menu replies written (menus, Busy, errors) */
    uint32_t lateMenus;       /* menus whose reply was not written: too late */
    uint32_t supersededMenus; /* menus whose reply was not written: a newer request */
    uint32_t updateReplies;   /* update replies written */
    uint32_t withdrawn;       /* replies taken back unread */
    uint32_t commands;        /* commands given to the command callback */
    uint32_t exactReads;      /* texts taken by the handler's announcement */
    uint32_t standingReads;   /* texts taken because they stood (older writers) */
} RvKitStatistics;

RVKIT_API RvKitResult RVKIT_CALL RvKitGetStatistics(RvKit* kit, RvKitStatistics* statistics);

#endif /* RIVUDEZER_KIT_H */
