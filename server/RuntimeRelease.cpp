#include "server/RuntimeRelease.h"

#include "server/ThreadExceptionRecords.h"

// Any standard header says which C++ library this is.
#include <cstddef>

#if defined(__GLIBCXX__)
// libstdc++'s own release of the emergency pool, made for leak checkers: it
// frees the arena and forgets it. The pool must not be used afterwards,
// which holds once the module is on its way out.
namespace __gnu_cxx
{
void __freeres();
}
#endif

void ReleaseRuntimeOfEndingThread() noexcept
{
    ReleaseThisThreadsExceptionRecord();
}

void ReleaseRuntimeAtUnload() noexcept
{
    ReleaseEveryExceptionRecord();
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
}
