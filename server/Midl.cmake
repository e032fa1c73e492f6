# The Visual Studio build's interface compiler: one MIDL run on RiVudezer.idl
# as the configure step makes it, against the Windows SDK's own .idl files,
# writes the type library, the header, the proxy and dlldata.c. Included from
# server/CMakeLists.txt; uses its RIVUDEZER_IDL, RIVUDEZER_GENERATED and
# RIVUDEZER_TYPELIB.
#
# Only the proxy is compiled. The interface identifier and the proxy file
# table are defined in ProxyStub.c (as in the other build), so neither the
# identifier file nor dlldata.c is: they would define them a second time.

# MIDL and the SDK's .idl files are found through the path and INCLUDE that
# a developer command prompt sets. The Visual Studio generators name the SDK
# version they build with, so there the SDK's folders are named as well.
set(midl_hints)
set(midl_sdk_includes)
if(CMAKE_VS_WINDOWS_TARGET_PLATFORM_VERSION)
    get_filename_component(windows_kits_root
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows Kits\\Installed Roots;KitsRoot10]"
        ABSOLUTE)
    set(sdk_version ${CMAKE_VS_WINDOWS_TARGET_PLATFORM_VERSION})
    list(APPEND midl_hints "${windows_kits_root}/bin/${sdk_version}/x64")
    foreach(folder um shared)
        if(IS_DIRECTORY "${windows_kits_root}/Include/${sdk_version}/${folder}")
            list(APPEND midl_sdk_includes /I "${windows_kits_root}/Include/${sdk_version}/${folder}")
        endif()
    endforeach()
endif()
find_program(RIVUDEZER_MIDL midl HINTS ${midl_hints})
if(NOT RIVUDEZER_MIDL)
    message(FATAL_ERROR "MIDL (midl.exe, Windows SDK) not found: configure from a developer "
                        "command prompt for x64, or pass -DRIVUDEZER_MIDL=<path to midl.exe>")
endif()

# MIDL preprocesses with the C compiler of this build (cl), named here rather
# than left to the path.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(midl_environment win32)
else()
    set(midl_environment x64)
endif()
add_custom_command(
    OUTPUT ${RIVUDEZER_GENERATED}/RiVudezer_p.c ${RIVUDEZER_GENERATED}/RiVudezer.h
           ${RIVUDEZER_GENERATED}/RiVudezer_i.c ${RIVUDEZER_GENERATED}/dlldata.c
           ${RIVUDEZER_TYPELIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RIVUDEZER_GENERATED} ${RIVUDEZER_TYPELIB_DIR}
    COMMAND ${RIVUDEZER_MIDL} /nologo /env ${midl_environment} /cpp_cmd ${CMAKE_C_COMPILER} ${midl_sdk_includes}
            /out ${RIVUDEZER_GENERATED}
            /h RiVudezer.h /proxy RiVudezer_p.c /iid RiVudezer_i.c /dlldata dlldata.c
            /tlb ${RIVUDEZER_TYPELIB}
            ${RIVUDEZER_IDL}
    DEPENDS ${RIVUDEZER_IDL}
    COMMENT "Compiling RiVudezer.idl with MIDL"
    VERBATIM)
add_custom_target(rivudezer_typelib DEPENDS ${RIVUDEZER_TYPELIB})
