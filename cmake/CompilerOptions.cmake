# The options every target gets, in one place for each kind of compiler:
# cl (and clang-cl) for the Visual Studio build, and GCC or clang with the
# mingw-w64 driver for the cross builds. Whatever the compiler, everything
# we ship or test imports system DLLs only: a DLL that needs the compiler's
# run-time DLLs would not load into Explorer on a user's machine, or would
# load them from the vendor's folder.
#
# The functions at the end say what a target needs in the same words for
# every compiler.

add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0601 WINVER=0x0601 NOMINMAX)

if(MSVC)
    # The static run-time, /MT (/MTd in Debug).
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    # The DLL's work is waiting on its companion, not computing: optimise
    # for size, with every function and datum in a section of its own so
    # that the linker drops and folds what is unused.
    set(CMAKE_C_FLAGS_RELEASE "/O1 /Gy /Gw /DNDEBUG")
    set(CMAKE_CXX_FLAGS_RELEASE "/O1 /Gy /Gw /DNDEBUG")
    add_link_options($<$<CONFIG:Release>:/OPT:REF> $<$<CONFIG:Release>:/OPT:ICF>)
    # The sources are UTF-8, and the code is standard C++ as GCC takes it.
    add_compile_options(/W4 /utf-8 $<$<COMPILE_LANGUAGE:CXX>:/permissive->)
else()
    set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
    set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
    add_compile_options(-Wall -Wextra -Wshadow -ffunction-sections -fdata-sections)
    # libstdc++ only where C++ is linked: clang's driver warns about the
    # option on a C program (the kit's examples).
    add_link_options(-static -static-libgcc $<$<LINK_LANGUAGE:CXX>:-static-libstdc++>
                     -Wl,--gc-sections)
endif()

# rivudezer_wide_entry(target): the program starts at wmain or wWinMain.
# The Visual Studio linker picks the wide entry point by itself.
function(rivudezer_wide_entry target)
    if(NOT MSVC)
        target_link_options(${target} PRIVATE -municode)
    endif()
endfunction()

# rivudezer_strip_release(target): a release binary carries no symbols. The
# Visual Studio linker writes none unless asked for debug information.
function(rivudezer_strip_release target)
    if(NOT MSVC)
        target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>)
    endif()
endfunction()

# rivudezer_quiet_generated_code(target): code generated from the interface
# definition brings its own style; only the warnings about that style go.
function(rivudezer_quiet_generated_code target)
    if(MSVC)
        # unreferenced parameter, unreferenced local function
        target_compile_options(${target} PRIVATE /wd4100 /wd4505)
    else()
        target_compile_options(${target} PRIVATE
            -Wno-missing-field-initializers -Wno-unused-function -Wno-unused-parameter)
    endif()
endfunction()
