# The MSI packages, per machine and per user, built with wixl from
# RiVudezer.wxs.in. The build makes them from its own outputs for the tests;
# scripts/package makes them again from the (signed) files of the ZIP, with
# the same BuildMsi.cmake.
rivudezer_find_tool(WIXL NAMES wixl PACKAGE wixl DOC "the MSI compiler")
set(RIVUDEZER_WXS ${CMAKE_BINARY_DIR}/installer/RiVudezer.wxs)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/RiVudezer.wxs.in ${RIVUDEZER_WXS} @ONLY)

# What the package installs, gathered in one folder as in the ZIP, the
# Windows 11 menu's folder included.
set(msi_payload ${RIVUDEZER_CONFIG_DIR}/installer/payload)
add_custom_command(
    OUTPUT ${msi_payload}/RiVudezer.dll ${msi_payload}/RaVedozud.exe
           ${msi_payload}/RaVedozud.menu ${msi_payload}/LICENSE ${msi_payload}/replacefile.exe
           ${msi_payload}/Windows11/RiVudezer.msix
    COMMAND ${CMAKE_COMMAND} -E make_directory ${msi_payload}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:RiVudezer> $<TARGET_FILE:RaVedozud>
            $<TARGET_FILE:replacefile>
            ${CMAKE_SOURCE_DIR}/companion/RaVedozud.menu ${CMAKE_SOURCE_DIR}/LICENSE ${msi_payload}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${RIVUDEZER_BIN_DIR}/Windows11 ${msi_payload}/Windows11
    DEPENDS RiVudezer RaVedozud replacefile ${CMAKE_SOURCE_DIR}/companion/RaVedozud.menu ${CMAKE_SOURCE_DIR}/LICENSE
            rivudezer_windows11 ${RIVUDEZER_BIN_DIR}/Windows11/RiVudezer.msix
    VERBATIM)

set(RIVUDEZER_MSI_DIR ${RIVUDEZER_CONFIG_DIR}/msi)
set(msi_outputs)
# rivudezer_msi(SCOPE VERSION OUTPUT): one package from the build's payload;
# also called from the tests, hence the paths from the top.
function(rivudezer_msi scope version output)
    set(payload ${RIVUDEZER_CONFIG_DIR}/installer/payload)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DWIXL=${WIXL} -DWXS=${CMAKE_BINARY_DIR}/installer/RiVudezer.wxs
                -DSCOPE=${scope} -DVERSION=${version} -DPAYLOAD=${payload} -DOUTPUT=${output}
                -P ${CMAKE_SOURCE_DIR}/installer/BuildMsi.cmake
        DEPENDS ${CMAKE_BINARY_DIR}/installer/RiVudezer.wxs
                ${CMAKE_SOURCE_DIR}/installer/BuildMsi.cmake
                ${payload}/RiVudezer.dll ${payload}/RaVedozud.exe ${payload}/RaVedozud.menu
                ${payload}/LICENSE ${payload}/replacefile.exe ${payload}/Windows11/RiVudezer.msix
        COMMENT "Building ${output}"
        VERBATIM)
endfunction()
foreach(scope machine user)
    set(output ${RIVUDEZER_MSI_DIR}/RiVudezer-${PROJECT_VERSION}-x64-${scope}.msi)
    rivudezer_msi(${scope} ${PROJECT_VERSION} ${output})
    list(APPEND msi_outputs ${output})
endforeach()
add_custom_target(rivudezer_msi ALL DEPENDS ${msi_outputs})
