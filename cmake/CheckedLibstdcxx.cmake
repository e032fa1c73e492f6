# The cross builds link libstdc++ statically into RiVudezer.dll, and the DLL
# replaces three of its pieces so that nothing of it stays behind per thread
# or per load (docs/unloading.md):
#
#   __cxa_get_globals, __cxa_get_globals_fast   server/ThreadExceptionRecords.cpp
#   __gnu_cxx::__freeres, called at unload      server/RuntimeRelease.cpp
#   __gnu_cxx::__verbose_terminate_handler      server/TerminateHandler.cpp
#
# Each rests on the layout and behaviour of the libstdc++ it was checked
# against, so the configure step accepts only those: the release and date
# stamp (_GLIBCXX_RELEASE, __GLIBCXX__) of the library the compiler
# includes, read by compiling one file (no link), must be in the list below.
# GCC and clang builds read the same headers (clang's toolchain file names
# GCC's libstdc++), so both are held to the list.

# RELEASE/DATE of each libstdc++ checked: 12/20220819 is GCC 12.2's, as
# Debian 12's mingw-w64 ships it.
set(RIVUDEZER_CHECKED_LIBSTDCXX 12/20220819)

set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/libstdcxx-check)
file(WRITE ${probe_dir}/probe.cpp [=[
#include <cstddef>
#if !defined(__GLIBCXX__) || !defined(_GLIBCXX_RELEASE)
#error the C++ library is not libstdc++
#endif
#define RIVUDEZER_TEXT(x) #x
#define RIVUDEZER_VALUE(x) RIVUDEZER_TEXT(x)
extern const char rivudezerLibstdcxx[] =
    "RIVUDEZER_LIBSTDCXX[" RIVUDEZER_VALUE(_GLIBCXX_RELEASE) "/" RIVUDEZER_VALUE(__GLIBCXX__) "]";
]=])
set(saved_target_type ${CMAKE_TRY_COMPILE_TARGET_TYPE})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
try_compile(libstdcxx_compiled ${probe_dir}/build SOURCES ${probe_dir}/probe.cpp
    COPY_FILE ${probe_dir}/probe.a OUTPUT_VARIABLE probe_output)
set(CMAKE_TRY_COMPILE_TARGET_TYPE ${saved_target_type})
if(NOT libstdcxx_compiled)
    message(FATAL_ERROR "The C++ library of ${CMAKE_CXX_COMPILER} is not libstdc++, which the "
                        "cross builds of RiVudezer.dll are made for (cmake/CheckedLibstdcxx.cmake):"
                        "\n${probe_output}")
endif()
file(STRINGS ${probe_dir}/probe.a probe_strings REGEX "RIVUDEZER_LIBSTDCXX\\[")
string(REGEX MATCH "RIVUDEZER_LIBSTDCXX\\[([0-9]+/[0-9]+)\\]" probe_match "${probe_strings}")
set(RIVUDEZER_LIBSTDCXX ${CMAKE_MATCH_1})
if(RIVUDEZER_LIBSTDCXX STREQUAL "")
    message(FATAL_ERROR "Cannot read the libstdc++ version from ${probe_dir}/probe.a")
endif()

if(NOT RIVUDEZER_LIBSTDCXX IN_LIST RIVUDEZER_CHECKED_LIBSTDCXX)
    list(JOIN RIVUDEZER_CHECKED_LIBSTDCXX ", " checked)
    message(FATAL_ERROR
        "${CMAKE_CXX_COMPILER} brings libstdc++ ${RIVUDEZER_LIBSTDCXX} (_GLIBCXX_RELEASE/"
        "__GLIBCXX__), and RiVudezer.dll's replacements of its pieces have been checked against "
        "${checked} only. Before adding ${RIVUDEZER_LIBSTDCXX} to RIVUDEZER_CHECKED_LIBSTDCXX "
        "in cmake/CheckedLibstdcxx.cmake, check in that version's sources:\n"
        "  1. libsupc++/unwind-cxx.h: __cxa_eh_globals still starts with caughtExceptions and "
        "uncaughtExceptions and fits server/ThreadExceptionRecords.cpp's ExceptionGlobals; "
        "libsupc++/eh_globals.cc: __cxa_get_globals and __cxa_get_globals_fast are still the "
        "only way to it, and nothing else in the library reads its thread-local;\n"
        "  2. libsupc++/eh_alloc.cc: __gnu_cxx::__freeres still frees the emergency pool, may "
        "run once no code of the module will throw again, and frees nothing else;\n"
        "  3. libsupc++/vterminate.cc: __gnu_cxx::__verbose_terminate_handler is still the "
        "default terminate handler, by that name and signature;\n"
        "then build both cross builds (server/CheckLinkedRuntime.cmake must still find none of "
        "the run-time's per-thread parts in the link map) and run server_unload_tests in both.")
endif()
message(STATUS "libstdc++ ${RIVUDEZER_LIBSTDCXX}: checked for RiVudezer.dll's replaced run-time pieces")
