#pragma once

// Each thread's record of the exceptions it is handling, which the C++
// exception run-time asks for by __cxa_get_globals (the Itanium C++ ABI's
// entry point; libstdc++'s own is then not linked). Kept in a thread-local
// slot of the system's, in a block from the process heap, all blocks in one
// list, so that the module can free them all when it goes
// (server/RuntimeRelease.h says why).

// Frees the calling thread's record; the next exception on the thread makes
// a new one.
void ReleaseThisThreadsExceptionRecord() noexcept;

// Frees every thread's record and the thread-local slot. Only when no code
// of the module runs on any thread, and none will.
void ReleaseEveryExceptionRecord() noexcept;
