# The MSI packages, per machine and per user, built with wixl from
# RiVudezer.wxs.in by installer/package.py. The build makes them from its own
# outputs (the product of installer/Product.cmake); scripts/package makes them
# again from the (signed) files of the ZIP, with the same package.py.
rivudezer_find_tool(WIXL NAMES wixl PACKAGE wixl DOC "the MSI compiler")
rivudezer_find_tool(MSIBUILD NAMES msibuild PACKAGE msitools DOC "the MSI table editor")
rivudezer_find_tool(MSIINFO NAMES msiinfo PACKAGE msitools DOC "the MSI table reader")
set(RIVUDEZER_WXS ${CMAKE_BINARY_DIR}/installer/RiVudezer.wxs)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/RiVudezer.wxs.in ${RIVUDEZER_WXS} @ONLY)

# rivudezer_msi_payload(NAME [COMPANION DIR] [DEPENDS file-or-target...]):
# what a package installs, gathered in the folder installer/NAME laid out as
# the ZIP's folder (the Windows 11 menu's folder included) and made into the
# product's by package.py stage: the companion of DIR in place of the
# reference one. Its list of the companion's files stands for the folder.
# Also called from the tests, hence the paths from the top.
function(rivudezer_msi_payload name)
    cmake_parse_arguments(ARG "" "COMPANION" "DEPENDS" ${ARGN})
    set(payload ${RIVUDEZER_CONFIG_DIR}/installer/${name})
    set(x86_copy)
    if(RIVUDEZER_X86_DLL)
        set(x86_copy ${RIVUDEZER_BIN_DIR}/RiVudezer32.dll)
    endif()
    set(tool ${CMAKE_SOURCE_DIR}/installer/package.py)
    set(companion)
    if(ARG_COMPANION)
        set(companion --companion ${ARG_COMPANION})
    endif()
    add_custom_command(
        OUTPUT ${payload}/companion-files.txt
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${payload}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${payload}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:RiVudezer> $<TARGET_FILE:RaVedozud>
                ${x86_copy}
                ${CMAKE_SOURCE_DIR}/companion/RaVedozud.menu ${CMAKE_SOURCE_DIR}/LICENSE ${payload}
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${RIVUDEZER_BIN_DIR}/Windows11 ${payload}/Windows11
        COMMAND ${Python3_EXECUTABLE} ${tool} stage ${payload}
                --name ${RIVUDEZER_PRODUCT_NAME} --manufacturer ${RIVUDEZER_MANUFACTURER}
                --version ${RIVUDEZER_PRODUCT_VERSION} ${companion}
        DEPENDS RiVudezer RaVedozud ${CMAKE_SOURCE_DIR}/companion/RaVedozud.menu
                ${CMAKE_SOURCE_DIR}/LICENSE rivudezer_windows11
                ${RIVUDEZER_BIN_DIR}/Windows11/RiVudezer.msix ${x86_copy}
                ${tool} ${CMAKE_SOURCE_DIR}/installer/msix.py ${ARG_DEPENDS}
        COMMENT "Gathering the files of the package ${name}"
        VERBATIM)
endfunction()

# rivudezer_msi(SCOPE VERSION OUTPUT [PAYLOAD NAME]): one package of a
# payload (the build's own, "payload", unless told otherwise); also called
# from the tests.
function(rivudezer_msi scope version output)
    cmake_parse_arguments(ARG "" "PAYLOAD" "" ${ARGN})
    if(NOT ARG_PAYLOAD)
        set(ARG_PAYLOAD payload)
    endif()
    set(payload ${RIVUDEZER_CONFIG_DIR}/installer/${ARG_PAYLOAD})
    set(tool ${CMAKE_SOURCE_DIR}/installer/package.py)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${Python3_EXECUTABLE} ${tool} msi ${payload} ${output}
                --wxs ${CMAKE_BINARY_DIR}/installer/RiVudezer.wxs --scope ${scope}
                --setup-dll $<TARGET_FILE:RiVudezerSetup> --wixl ${WIXL} --msibuild ${MSIBUILD}
                --msiinfo ${MSIINFO}
                --name ${RIVUDEZER_PRODUCT_NAME} --manufacturer ${RIVUDEZER_MANUFACTURER}
                --version ${version} --upgrade-code-machine ${RIVUDEZER_UPGRADE_CODE_MACHINE}
                --upgrade-code-user ${RIVUDEZER_UPGRADE_CODE_USER}
        DEPENDS ${CMAKE_BINARY_DIR}/installer/RiVudezer.wxs ${tool}
                ${payload}/companion-files.txt RiVudezerSetup
        COMMENT "Building ${output}"
        VERBATIM)
endfunction()

rivudezer_msi_payload(payload COMPANION "${RIVUDEZER_COMPANION_DIR}"
    DEPENDS ${RIVUDEZER_COMPANION_FILES})
set(RIVUDEZER_MSI_DIR ${RIVUDEZER_CONFIG_DIR}/msi)
set(msi_outputs)
foreach(scope machine user)
    set(output ${RIVUDEZER_MSI_DIR}/${RIVUDEZER_PACKAGE_FILE_NAME}-${scope}.msi)
    rivudezer_msi(${scope} ${RIVUDEZER_PRODUCT_VERSION} ${output})
    list(APPEND msi_outputs ${output})
endforeach()
add_custom_target(rivudezer_msi ALL DEPENDS ${msi_outputs})
