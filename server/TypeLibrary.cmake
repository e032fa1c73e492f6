# The type library embedded in RiVudezer.dll as resource "TYPELIB" 1, built
# with Wine's widl. Included from server/CMakeLists.txt; uses its
# RIVUDEZER_IDL, RIVUDEZER_TYPELIB_DIR, RIVUDEZER_TYPELIB, PLATFORM_IDL_DIR
# and WINE_WIDL, and the library identifier of cmake/Identifiers.cmake.
#
# widl cannot describe IDataObject from the platform's own .idl files (see
# PatchPlatformIdl.cmake), so the library is built against a patched copy made
# in the build tree. stdole2.tlb, which the library imports, comes with Wine
# (WINE_STDOLE2_DIR, found by cmake/BuildMachineTools.cmake).

set(RIVUDEZER_PATCHED_IDL_DIR ${RIVUDEZER_TYPELIB_DIR}/platform-idl)

add_custom_command(
    OUTPUT ${RIVUDEZER_PATCHED_IDL_DIR}/objidl.idl
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PLATFORM_IDL_DIR} -DTARGET_DIR=${RIVUDEZER_PATCHED_IDL_DIR}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/PatchPlatformIdl.cmake
    DEPENDS ${PLATFORM_IDL_DIR}/objidl.idl ${CMAKE_CURRENT_SOURCE_DIR}/PatchPlatformIdl.cmake
    COMMENT "Copying the platform's .idl files for the type library"
    VERBATIM)

# widl damages the library where it both describes IUnknown (which the coclass
# names) and imports it from stdole2.tlb; BuildTypeLibrary.py runs widl and
# repairs that, checking the result against the library's own identifier.

add_custom_command(
    OUTPUT ${RIVUDEZER_TYPELIB}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/BuildTypeLibrary.py
            --library-guid ${RIVUDEZER_LIBID_UUID} --output ${RIVUDEZER_TYPELIB} --
            ${WINE_WIDL} -m64 -t -I ${RIVUDEZER_PATCHED_IDL_DIR} -L ${WINE_STDOLE2_DIR}
            -o ${RIVUDEZER_TYPELIB} ${RIVUDEZER_IDL}
    DEPENDS ${RIVUDEZER_IDL} ${RIVUDEZER_PATCHED_IDL_DIR}/objidl.idl
            ${CMAKE_CURRENT_SOURCE_DIR}/BuildTypeLibrary.py
    COMMENT "Building the type library"
    VERBATIM)
add_custom_target(rivudezer_typelib DEPENDS ${RIVUDEZER_TYPELIB})
