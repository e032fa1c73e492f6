#pragma once

// What the C++ run-time linked into this module keeps, and does not give
// back by itself when a thread ends or when the module is unloaded while the
// process lives on:
//
// - the exception-handling library's emergency pool (74,752 bytes, taken
//   from the heap as the module loads, for throwing when the heap is
//   exhausted);
// - each thread's record of the exceptions it is handling, which the module
//   keeps itself (server/ThreadExceptionRecords.cpp) instead of leaving it to
//   the run-time's emulated thread-locals: those go through the threads
//   library, which gives every host thread that throws a record of its own
//   (a copy of the thread's handle and an event) that nothing frees when the
//   module unloads while the thread lives on.
//
// A host that loads and unloads the module all day, on threads that live for
// weeks, would otherwise lose all of it at every unload.
//
// Both only free heap memory and a thread-local slot: no wait beyond a lock
// that is held for a few instructions at a time, and no code of another
// module beyond the C run-time and kernel32, which stay loaded until this
// module has gone.

#include <windows.h>

// For DLL_THREAD_DETACH: the ending thread's record of exceptions.
void ReleaseRuntimeOfEndingThread() noexcept;

// For an unload by FreeLibrary (DLL_PROCESS_DETACH with no reserved
// pointer), never at process exit: by then no code of the module runs and
// none will, so nothing can reach what is freed. The emergency pool and
// every thread's record of exceptions.
void ReleaseRuntimeAtUnload() noexcept;
