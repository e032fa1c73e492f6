# The MSI packages, per machine and per user, built with wixl from
# RiVudezer.wxs.in. The build makes them from its own outputs for the tests;
# scripts/package makes them again from the (signed) files of the ZIP, with
# the same BuildMsi.cmake.
find_program(WIXL wixl REQUIRED)
set(RIVUDEZER_WXS ${CMAKE_BINARY_DIR}/installer/RiVudezer.wxs)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/RiVudezer.wxs.in ${RIVUDEZER_WXS} @ONLY)

# What the package installs, gathered in one folder as in the ZIP.
set(msi_payload ${CMAKE_BINARY_DIR}/installer/payload)
add_custom_command(
    OUTPUT ${msi_payload}/RiVudezer.dll ${msi_payload}/RaVedozud.exe
           ${msi_payload}/RaVedozud.menu ${msi_payload}/LICENSE ${msi_payload}/replacefile.exe
    COMMAND ${CMAKE_COMMAND} -E make_directory ${msi_payload}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:RiVudezer> $<TARGET_FILE:RaVedozud>
            $<TARGET_FILE:replacefile>
            ${CMAKE_SOURCE_DIR}/companion/RaVedozud.menu ${CMAKE_SOURCE_DIR}/LICENSE ${msi_payload}
    DEPENDS RiVudezer RaVedozud replacefile ${CMAKE_SOURCE_DIR}/companion/RaVedozud.menu ${CMAKE_SOURCE_DIR}/LICENSE
    VERBATIM)

set(RIVUDEZER_MSI_DIR ${CMAKE_BINARY_DIR}/msi)
set(msi_outputs)
foreach(scope machine user)
    set(output ${RIVUDEZER_MSI_DIR}/RiVudezer-${PROJECT_VERSION}-x64-${scope}.msi)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DWIXL=${WIXL} -DWXS=${RIVUDEZER_WXS} -DSCOPE=${scope}
                -DPAYLOAD=${msi_payload} -DOUTPUT=${output}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/BuildMsi.cmake
        DEPENDS ${RIVUDEZER_WXS} ${CMAKE_CURRENT_SOURCE_DIR}/BuildMsi.cmake
                ${msi_payload}/RiVudezer.dll ${msi_payload}/RaVedozud.exe
                ${msi_payload}/RaVedozud.menu ${msi_payload}/LICENSE ${msi_payload}/replacefile.exe
        COMMENT "Building ${scope} MSI"
        VERBATIM)
    list(APPEND msi_outputs ${output})
endforeach()
add_custom_target(rivudezer_msi ALL DEPENDS ${msi_outputs})
