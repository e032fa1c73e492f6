# What a vendor ships: the install rules (cmake --install) and the ZIP made by
# CPack from them. scripts/package runs CPack, signs what it packs when given
# a certificate (SignPackageFiles.cmake, run by CPack before it zips) and
# builds the MSIs from the ZIP's files.
#
# The ZIP, one folder RiVudezer-<version>-x64:
#   RiVudezer.dll, RaVedozud.exe, RaVedozud.menu    the handler and the companion
#   install.cmd, uninstall.cmd, replacefile.exe     the installer
#   Windows11\...                                   the Windows 11 menu's packages
#                                                   and their folder
#                                                   (installer/Windows11Package.cmake)
#   tools\rightclick.exe, tools\replycheck.exe      the vendor's tools
#   README.md, LICENSE, docs\                       the guides the README links to
install(FILES $<TARGET_FILE:RiVudezer> $<TARGET_FILE:RaVedozud> $<TARGET_FILE:replacefile>
        ${CMAKE_SOURCE_DIR}/companion/RaVedozud.menu
        ${RIVUDEZER_BIN_DIR}/install.cmd ${RIVUDEZER_BIN_DIR}/uninstall.cmd
        ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
    DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION docs)
install(FILES $<TARGET_FILE:rightclick> $<TARGET_FILE:replycheck> DESTINATION tools)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME RiVudezer)
set(CPACK_PACKAGE_VENDOR "The RiVudezer authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME RiVudezer-${PROJECT_VERSION}-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/SignPackageFiles.cmake)
include(CPack)
