# Reads the DLL's link map and fails on a part of the C++ run-time that would
# leave something behind per host thread or per load, and that the DLL is
# built to do without (docs/unloading.md):
#
#   guard.o                     function-local statics with dynamic
#                               initialisation: their guard goes through the
#                               threads library on the calling host thread
#   eh_globals.o, emutls.o      the run-time's own per-thread record of
#                               exceptions, in emulated thread-locals
#                               (server/ThreadExceptionRecords.cpp replaces it)
#   libwinpthread_la-thread.o   the threads library's per-thread records
#   libwinpthread_la-mutex.o    the threads library's mutex, whose state is
#                               allocated on first use and never freed
#                               (server/RuntimeMutex.cpp replaces it)
#
# GNU ld writes "archive(member.o)", lld "member.o:(section)".
#
# Run with -DMAP=<link map> -P CheckLinkedRuntime.cmake.

cmake_minimum_required(VERSION 3.20)

file(READ ${MAP} map)
set(faults "")
foreach(member guard eh_globals emutls libwinpthread_la-thread libwinpthread_la-mutex)
    string(REPLACE "-" "\\-" pattern "${member}")
    if(map MATCHES "[ (/]${pattern}\\.o[):]")
        list(APPEND faults "${member}.o")
    endif()
endforeach()

if(faults)
    list(JOIN faults ", " text)
    message(FATAL_ERROR "RiVudezer.dll links run-time parts that leave a record of every host "
                        "thread behind at each unload: ${text} (see docs/unloading.md; a "
                        "function-local static with dynamic initialisation brings guard.o)")
endif()
