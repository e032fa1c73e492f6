# What a vendor ships: the install rules (cmake --install) and the ZIP made by
# CPack from them. Before CPack zips, StagePackage.cmake makes the staged files
# into the product's (installer/Product.cmake: the vendor's companion in
# place of the reference one, the product's name, maker and version) and
# signs them when scripts/package was given a certificate; scripts/package
# then builds the MSIs from the ZIP's files.
#
# The ZIP, one folder <product>-<version>-x64:
#   RiVudezer.dll                                   the handler
#   RaVedozud.exe, RaVedozud.menu                   the reference companion, or
#                                                   every file of the vendor's
#                                                   (companion-files.txt lists them)
#   RiVudezer32.dll                                 the handler for 32-bit applications,
#                                                   when the build was given one
#   install.cmd, uninstall.cmd, replacefile.exe     the installer
#   Windows11\...                                   the Windows 11 menu's packages
#                                                   and their folder
#                                                   (installer/Windows11Package.cmake)
#   tools\rightclick.exe, tools\replycheck.exe      the vendor's tools
#   kit\include\rivudezer_kit.h, .hpp               the companion kit, for the vendor's
#   kit\x64\RiVudezerKit.dll, libRiVudezerKit.dll.a  own companion: its header, DLL,
#   kit\x64\libRiVudezerKit.a                       import and static libraries,
#   kit\x86\...                                     the same for 32-bit programs when
#                                                   RIVUDEZER_KIT_X86_BUILD names
#   kit\examples\                                   and the examples' sources
#   README.md, LICENSE                              what the ZIP holds, the licence
#   docs\                                           the guides a vendor and a user
#                                                   need with the ZIP alone
install(FILES $<TARGET_FILE:RiVudezer> $<TARGET_FILE:RaVedozud> $<TARGET_FILE:replacefile>
        ${CMAKE_SOURCE_DIR}/companion/RaVedozud.menu
        ${RIVUDEZER_BIN_DIR}/install.cmd ${RIVUDEZER_BIN_DIR}/uninstall.cmd
        ${CMAKE_SOURCE_DIR}/LICENSE
    DESTINATION .)
# The ZIP's own README: what it holds. The guides it carries are the ones a
# vendor and a user need with the ZIP alone; the others are about the source
# tree and stay there.
install(FILES ${CMAKE_SOURCE_DIR}/installer/PackageReadme.md DESTINATION . RENAME README.md)
install(FILES ${CMAKE_SOURCE_DIR}/docs/companion-guide.md ${CMAKE_SOURCE_DIR}/docs/installing.md
              ${CMAKE_SOURCE_DIR}/docs/kit-interface.md ${CMAKE_SOURCE_DIR}/docs/shipping.md
              ${CMAKE_SOURCE_DIR}/docs/windows11.md
        DESTINATION docs)
if(RIVUDEZER_X86_DLL)
    install(FILES ${RIVUDEZER_BIN_DIR}/RiVudezer32.dll DESTINATION .)
endif()
install(FILES $<TARGET_FILE:rightclick> $<TARGET_FILE:replycheck> DESTINATION tools)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/kit/include/ DESTINATION kit/include)
install(FILES $<TARGET_FILE:RiVudezerKit> $<TARGET_LINKER_FILE:RiVudezerKit> DESTINATION kit/x64)
install(FILES $<TARGET_FILE:rivudezer_kit> DESTINATION kit/x64 RENAME libRiVudezerKit.a)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/kit/examples/ DESTINATION kit/examples
    FILES_MATCHING PATTERN "*.c" PATTERN "*.cpp" PATTERN "*.h" PATTERN "*.hpp")
# The 32-bit kit comes from a 32-bit build tree of this project (this tree
# builds for x64 only): RIVUDEZER_KIT_X86_BUILD names it, and its DLL, import
# library and static library are packed into kit\x86 (scripts/package sets
# it from KIT_X86_BUILD_DIR). Without it the package has no kit\x86.
set(RIVUDEZER_KIT_X86_BUILD "" CACHE PATH "A 32-bit build tree whose kit goes into kit\\x86")
if(RIVUDEZER_KIT_X86_BUILD)
    set(kit_x86_files bin/RiVudezerKit.dll kit/libRiVudezerKit.dll.a kit/librivudezer_kit.a)
    foreach(file ${kit_x86_files})
        if(NOT EXISTS ${RIVUDEZER_KIT_X86_BUILD}/${file})
            message(FATAL_ERROR "RIVUDEZER_KIT_X86_BUILD: no ${file} in ${RIVUDEZER_KIT_X86_BUILD}")
        endif()
    endforeach()
    install(FILES ${RIVUDEZER_KIT_X86_BUILD}/bin/RiVudezerKit.dll
        ${RIVUDEZER_KIT_X86_BUILD}/kit/libRiVudezerKit.dll.a DESTINATION kit/x86)
    install(FILES ${RIVUDEZER_KIT_X86_BUILD}/kit/librivudezer_kit.a DESTINATION kit/x86
        RENAME libRiVudezerKit.a)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${RIVUDEZER_PRODUCT_NAME})
set(CPACK_PACKAGE_VENDOR ${RIVUDEZER_MANUFACTURER})
set(CPACK_PACKAGE_VERSION ${RIVUDEZER_PRODUCT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${RIVUDEZER_PACKAGE_FILE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# The product, for StagePackage.cmake (cpack -D gives other values).
set(CPACK_RIVUDEZER_COMPANION_DIR ${RIVUDEZER_COMPANION_DIR})
set(CPACK_RIVUDEZER_PRODUCT_NAME ${RIVUDEZER_PRODUCT_NAME})
set(CPACK_RIVUDEZER_MANUFACTURER ${RIVUDEZER_MANUFACTURER})
set(CPACK_RIVUDEZER_PRODUCT_VERSION ${RIVUDEZER_PRODUCT_VERSION})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/StagePackage.cmake)
include(CPack)
