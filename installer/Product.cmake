# The product a build packs: the vendor's companion and the name, maker,
# version and upgrade codes its ZIP and MSIs carry (the upgrade codes are in
# cmake/Identifiers.cmake with the other fixed identifiers). Each is a cache
# variable with today's product as its default; a vendor's own build sets
# them with -D, and scripts/package takes them as its defaults:
#
#   RIVUDEZER_COMPANION_DIR      the folder of the vendor's RaVedozud.exe (and
#                                its RiVudezerKit.dll, when it links the kit's
#                                DLL, and its own files): every file of it goes
#                                into the ZIP and both MSIs where the reference
#                                companion goes, the install folder and the
#                                Windows 11 package's folder; empty: the
#                                reference companion and its menu definition
#   RIVUDEZER_PRODUCT_NAME       the MSIs' product and install folder, the
#                                Windows 11 packages' display name, the start of
#                                the packages' file names
#   RIVUDEZER_MANUFACTURER       the MSIs' manufacturer, the Windows 11 packages'
#                                publisher (unsigned) and its display name
#   RIVUDEZER_PRODUCT_VERSION    the MSIs' and the Windows 11 packages' version
#                                and the packages' file names (the DLL's own
#                                version is the project's)
#
# installer/package.py checks them here, at configure time, and refuses what
# it cannot build with the reason.
set(RIVUDEZER_COMPANION_DIR "" CACHE PATH
    "The vendor's companion: the folder of its RaVedozud.exe (empty: the reference companion)")
set(RIVUDEZER_PRODUCT_NAME "RiVudezer" CACHE STRING "The product's name in its packages")
set(RIVUDEZER_MANUFACTURER "The RiVudezer authors" CACHE STRING "The product's maker")
set(RIVUDEZER_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING
    "The product's version, MAJOR.MINOR.BUILD")

set(RIVUDEZER_PACKAGE_TOOL ${CMAKE_SOURCE_DIR}/installer/package.py)
# The options as installer/package.py takes them; the companion only when one
# is given.
set(RIVUDEZER_PRODUCT_OPTIONS
    --name "${RIVUDEZER_PRODUCT_NAME}" --manufacturer "${RIVUDEZER_MANUFACTURER}"
    --version "${RIVUDEZER_PRODUCT_VERSION}"
    --upgrade-code-machine "${RIVUDEZER_UPGRADE_CODE_MACHINE}"
    --upgrade-code-user "${RIVUDEZER_UPGRADE_CODE_USER}")
if(RIVUDEZER_COMPANION_DIR)
    list(APPEND RIVUDEZER_PRODUCT_OPTIONS --companion "${RIVUDEZER_COMPANION_DIR}")
endif()
execute_process(
    COMMAND ${Python3_EXECUTABLE} ${RIVUDEZER_PACKAGE_TOOL} check ${RIVUDEZER_PRODUCT_OPTIONS}
    RESULT_VARIABLE product_check ERROR_VARIABLE product_problem)
if(NOT product_check EQUAL 0)
    message(FATAL_ERROR "The product options cannot be packed: ${product_problem}")
endif()
execute_process(
    COMMAND ${Python3_EXECUTABLE} ${RIVUDEZER_PACKAGE_TOOL} file-name --name "${RIVUDEZER_PRODUCT_NAME}"
    OUTPUT_VARIABLE RIVUDEZER_PACKAGE_FILE_NAME OUTPUT_STRIP_TRAILING_WHITESPACE)
set(RIVUDEZER_PACKAGE_FILE_NAME ${RIVUDEZER_PACKAGE_FILE_NAME}-${RIVUDEZER_PRODUCT_VERSION}-x64
    CACHE INTERNAL "The start of the packages' file names")
# The companion's files, so that the packages are made again when one changes.
set(RIVUDEZER_COMPANION_FILES)
if(RIVUDEZER_COMPANION_DIR)
    file(GLOB RIVUDEZER_COMPANION_FILES CONFIGURE_DEPENDS ${RIVUDEZER_COMPANION_DIR}/*)
endif()
set(RIVUDEZER_COMPANION_FILES ${RIVUDEZER_COMPANION_FILES} CACHE INTERNAL "")
