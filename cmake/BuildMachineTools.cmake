# The tools and platform files the build takes from the build machine (Wine's
# widl and .idl files, the Wine loader, wixl, Python, GoogleTest's sources).
# Each is found by CMake and kept in a cache variable, so a machine that has
# it elsewhere names it with -D<VARIABLE>=...; one that is missing fails the
# configure with the Debian package that brings it.

# rivudezer_find_tool(VARIABLE NAMES name... [HINTS dir...] PACKAGE package
#                     DOC text): a program, on the PATH or in one of HINTS.
function(rivudezer_find_tool variable)
    cmake_parse_arguments(ARG "" "PACKAGE;DOC" "NAMES;HINTS" ${ARGN})
    find_program(${variable} NAMES ${ARG_NAMES} HINTS ${ARG_HINTS} NO_CMAKE_FIND_ROOT_PATH
        DOC "${ARG_DOC}")
    if(NOT ${variable})
        list(JOIN ARG_NAMES ", " names)
        message(FATAL_ERROR "Cannot find ${ARG_DOC} (${names}). On Debian install the package "
                            "${ARG_PACKAGE} (apt-get install ${ARG_PACKAGE}); elsewhere set "
                            "-D${variable}=<the program>.")
    endif()
endfunction()

# rivudezer_find_platform_dir(VARIABLE FILE name PATHS dir... PACKAGE package
#                             DOC text): the folder that holds name.
function(rivudezer_find_platform_dir variable)
    cmake_parse_arguments(ARG "" "FILE;PACKAGE;DOC" "PATHS" ${ARGN})
    find_path(${variable} ${ARG_FILE} PATHS ${ARG_PATHS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
        DOC "${ARG_DOC}")
    if(NOT ${variable})
        list(JOIN ARG_PATHS ", " paths)
        message(FATAL_ERROR "Cannot find ${ARG_DOC} (${ARG_FILE}, looked for in ${paths}). On "
                            "Debian install the package ${ARG_PACKAGE} (apt-get install "
                            "${ARG_PACKAGE}); elsewhere set -D${variable}=<the folder>.")
    endif()
endfunction()

# Python 3 (Python3_EXECUTABLE), for the type library's repair and the
# Windows 11 packages, on every kind of build.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
    message(FATAL_ERROR "Cannot find Python 3. On Debian install the package python3 "
                        "(apt-get install python3); elsewhere set "
                        "-DPython3_EXECUTABLE=<the interpreter>.")
endif()

# The cross builds: Wine's widl and the platform's .idl files beside Wine's
# headers, for the proxy and the type library; stdole2.tlb, which the type
# library imports; and the Wine loader the tests run under.
if(NOT MSVC)
    rivudezer_find_tool(WINE_WIDL NAMES widl HINTS /usr/lib/wine PACKAGE wine64-tools
        DOC "Wine's IDL compiler")
    rivudezer_find_platform_dir(WINE_PLATFORM_IDL_DIR FILE objidl.idl
        PATHS /usr/include/wine/wine/windows /usr/include/wine/windows PACKAGE libwine-dev
        DOC "the platform's .idl files and class-library headers as Wine ships them")
    rivudezer_find_platform_dir(WINE_STDOLE2_DIR FILE stdole2.tlb
        PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows
        PACKAGE libwine DOC "Wine's 64-bit stdole2.tlb")
endif()
if(CMAKE_CROSSCOMPILING)
    rivudezer_find_tool(WINE64 NAMES wine64 HINTS /usr/lib/wine PACKAGE wine64
        DOC "the 64-bit Wine loader")
endif()
