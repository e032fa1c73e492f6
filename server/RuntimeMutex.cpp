// The mutex of the threads library, as the C++ run-time linked into the DLL
// calls it: the 32-bit exception run-time's registry of DWARF unwind tables,
// which it sets up as the DLL loads and locks at every throw, and the
// emergency pool the run-time throws from when the heap is exhausted. The
// threads library's own mutex allocates its state on first use and keeps
// it until the mutex is destroyed, which the run-time never does: 20 bytes
// left behind at every load of the 32-bit DLL. This one keeps its whole
// state in the mutex's own word (a slim lock is one pointer wide, as the
// word is), so nothing is allocated, nothing can fail, and nothing outlives
// the DLL. The run-time's mutexes are plain ones, never taken twice by one
// thread.

#if defined(__MINGW32__)

#include <windows.h>

#include <cerrno>
#include <cstdint>

namespace
{
static_assert(sizeof(SRWLOCK) == sizeof(intptr_t), "a slim lock fits the mutex's word");

// The threads library's static initialisers (plain, error-checking,
// recursive) are -1, -2 and -3; a slim lock's initial state is 0. No held or
// contended slim lock has one of those values.
PSRWLOCK SlimLock(intptr_t* mutex)
{
    const intptr_t word = *reinterpret_cast<volatile intptr_t*>(mutex);
    if (word < 0 && word >= -3)
        InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(mutex), nullptr,
                                          reinterpret_cast<void*>(word));
    return reinterpret_cast<PSRWLOCK>(mutex);
}
} // namespace

extern "C" int pthread_mutex_init(intptr_t* mutex, const void*)
{
    InitializeSRWLock(reinterpret_cast<PSRWLOCK>(mutex));
    return 0;
}

extern "C" int pthread_mutex_destroy(intptr_t*)
{
    return 0;
}

extern "C" int pthread_mutex_lock(intptr_t* mutex)
{
    AcquireSRWLockExclusive(SlimLock(mutex));
    return 0;
}

extern "C" int pthread_mutex_trylock(intptr_t* mutex)
{
    return TryAcquireSRWLockExclusive(SlimLock(mutex)) ? 0 : EBUSY;
}

extern "C" int pthread_mutex_unlock(intptr_t* mutex)
{
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(mutex));
    return 0;
}

#endif
