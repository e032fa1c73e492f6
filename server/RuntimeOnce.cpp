// The run-once of the threads library, as the 32-bit exception run-time
// calls it. The x86 builds unwind with DWARF tables, which the run-time
// registers as the DLL loads and looks up at every throw; it guards that
// registry with a mutex made through pthread_once. The threads library's
// own pthread_once gives the calling thread a record of its own (a duplicate
// of the thread's handle, an event, the memory they are kept in) that
// nothing frees when the DLL unloads while the thread lives on: a host's
// thread at every load. This one keeps nothing per thread, so the library's
// thread code stays out of the DLL (server/CheckLinkedRuntime.cmake).

#if defined(__i386__) && defined(__MINGW32__)

#include <windows.h>

namespace
{
constexpr LONG NotRun = 0;
constexpr LONG Running = 1;
constexpr LONG Done = 2;
} // namespace

// pthread_once_t is a long, PTHREAD_ONCE_INIT 0. The routines run here set
// up a mutex; a thread that meets one running yields until it is done.
extern "C" int pthread_once(long* once, void (*routine)(void))
{
    if (InterlockedCompareExchange(once, Running, NotRun) == NotRun)
    {
        routine();
        InterlockedExchange(once, Done);
        return 0;
    }
    while (InterlockedCompareExchange(once, Done, Done) != Done)
        SwitchToThread();
    return 0;
}

#endif
