# Cross-compiles for 32-bit x86 Windows with clang and lld, against the same
# mingw-w64 headers and libraries and the same GCC libstdc++ (posix thread
# model) as mingw-w64-i686.cmake: the second compiler of the 32-bit DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_PREFIX i686-w64-mingw32)
set(MINGW_SYSROOT /usr/${MINGW_PREFIX})
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER llvm-windres-14)
# llvm-windres writes x64 objects unless told the target.
set(CMAKE_RC_FLAGS_INIT "--target=${MINGW_PREFIX}")
set(CMAKE_SYSROOT ${MINGW_SYSROOT})

# GCC's own folder of the posix thread model (12-posix on Debian 12): clang
# does not read such a name as a GCC version, so the libstdc++ headers and
# the libraries beside them are named here.
file(GLOB mingw_gcc_dirs LIST_DIRECTORIES true /usr/lib/gcc/${MINGW_PREFIX}/*-posix)
if(NOT mingw_gcc_dirs)
    message(FATAL_ERROR "No posix-thread GCC for ${MINGW_PREFIX} under /usr/lib/gcc "
                        "(package g++-mingw-w64-i686-posix)")
endif()
list(SORT mingw_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET mingw_gcc_dirs 0 MINGW_GCC_DIR)
set(MINGW_LIBSTDCXX_INCLUDE_DIRS
    ${MINGW_GCC_DIR}/include/c++
    ${MINGW_GCC_DIR}/include/c++/${MINGW_PREFIX}
    ${MINGW_GCC_DIR}/include/c++/backward)
list(TRANSFORM MINGW_LIBSTDCXX_INCLUDE_DIRS PREPEND "-isystem " OUTPUT_VARIABLE libstdcxx_flags)
list(JOIN libstdcxx_flags " " libstdcxx_flags)

# That libstdc++ keeps its thread-locals in emulated storage (std::call_once
# and std::promise reach them), so the code that uses them has to as well;
# and it needs winpthreads, which -pthread links.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "${libstdcxx_flags} -femulated-tls")
# The 32-bit run-time unwinds with DWARF tables, which GCC's crtbegin.o and
# crtend.o register as a program or DLL starts: -B makes the driver link
# those, not the startup files of the mingw-w64 folder, which register none
# (every throw would then end the program).
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${MINGW_GCC_DIR} -B${MINGW_GCC_DIR}")
endforeach()

set(CMAKE_FIND_ROOT_PATH ${MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
