# Fails when two paths tracked by git, or two of their folders, differ only in
# letter case: on a case-insensitive file system (NTFS, the default on
# Windows and macOS) they are one name, and a checkout keeps one of the
# files. Letters are compared as ASCII, which covers every name in the tree.
#
# Run with -DSOURCE_DIR=<checkout> -P CheckPathCase.cmake. Without git, or
# outside a checkout (a source archive), it prints "path_case: skipped" and
# succeeds.

cmake_minimum_required(VERSION 3.20)

find_program(GIT_EXECUTABLE git)
if(NOT GIT_EXECUTABLE)
    message("path_case: skipped: git is not installed, so the tracked paths cannot be listed")
    return()
endif()
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
    RESULT_VARIABLE not_checkout OUTPUT_QUIET ERROR_QUIET)
if(not_checkout)
    message("path_case: skipped: ${SOURCE_DIR} is not a git checkout")
    return()
endif()
# One path a line; git quotes a name that holds a line break or a quote, and
# with core.quotePath off leaves other letters as they are.
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} -c core.quotePath=false ls-files
    RESULT_VARIABLE failed OUTPUT_VARIABLE listing ERROR_VARIABLE error)
if(failed)
    message(FATAL_ERROR "git ls-files failed: ${error}")
endif()
# A ';' would split a CMake list: it stands as a control character until a
# name is printed.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" listing "${listing}")
string(REPLACE "\n" ";" paths "${listing}")
list(REMOVE_ITEM paths "")

# Every file and every folder above it, each name once.
set(names "")
foreach(path IN LISTS paths)
    list(APPEND names "${path}")
    string(FIND "${path}" "/" slash REVERSE)
    while(slash GREATER 0)
        string(SUBSTRING "${path}" 0 ${slash} path)
        list(APPEND names "${path}/")
        string(FIND "${path}" "/" slash REVERSE)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES names)
list(LENGTH paths count)

set(faults "")
foreach(name IN LISTS names)
    string(TOLOWER "${name}" key)
    string(MAKE_C_IDENTIFIER "${key}" variable)
    # Distinct names may share an identifier; the list keeps them apart.
    foreach(seen IN LISTS seen_${variable})
        string(TOLOWER "${seen}" seen_key)
        if(seen_key STREQUAL key)
            list(APPEND faults "'${seen}' and '${name}'")
        endif()
    endforeach()
    list(APPEND seen_${variable} "${name}")
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    string(REPLACE "${semicolon}" ";" text "${text}")
    message(FATAL_ERROR "Tracked paths that differ only in letter case (one name on Windows):\n  ${text}")
endif()
message("path_case: ${count} tracked paths, no two differ only in letter case")
