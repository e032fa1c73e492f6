# The Windows 11 menu's sparse package and its external location, the folder
# Windows11 beside the DLL (bin/Windows11 in the build's folder of the
# configuration, Windows11 in the kit):
#
#   RiVudezer.msix           the package for files
#   RiVudezer-folders.msix   the package for files and folders
#   RiVudezer.dll            the DLL the package's COM surrogate loads
#   RaVedozud.exe            the executable the package's application names
#   Assets\*.png             the package's logos
#
# The folder is the package's alone: Windows may change the access rights of
# a package's external location, which the installation's own folder keeps.
# The manifests are made here from cmake/Identifiers.cmake, and
# installer/msix.py writes in the product's name, maker and version
# (installer/Product.cmake), draws the logos and writes the packages.
# scripts/package writes them again for the product it is given, and with
# the signing certificate's subject as publisher.
# Python3_EXECUTABLE comes from cmake/BuildMachineTools.cmake.

# The manifest names the class without braces: RIVUDEZER_COMMAND_CLSID_UUID
# (cmake/IdentifierForms.cmake).

set(product --name ${RIVUDEZER_PRODUCT_NAME} --manufacturer ${RIVUDEZER_MANUFACTURER}
    --version ${RIVUDEZER_PRODUCT_VERSION})
set(windows11_manifests ${CMAKE_CURRENT_BINARY_DIR}/windows11-manifests)
set(windows11_staging ${RIVUDEZER_CONFIG_DIR}/installer/windows11)
set(windows11_dir ${RIVUDEZER_BIN_DIR}/Windows11)
set(msix_tool ${CMAKE_CURRENT_SOURCE_DIR}/msix.py)

# Folders get the verb too only in the folders package.
set(RIVUDEZER_PACKAGE_FOLDER_ITEM "")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/AppxManifest.xml.in
    ${windows11_manifests}/files/AppxManifest.xml @ONLY)
set(RIVUDEZER_PACKAGE_FOLDER_ITEM "
            <desktop5:ItemType Type=\"Directory\">
              <desktop5:Verb Id=\"${RIVUDEZER_HANDLER_NAME}\" Clsid=\"${RIVUDEZER_COMMAND_CLSID_UUID}\"/>
            </desktop5:ItemType>")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/AppxManifest.xml.in
    ${windows11_manifests}/folders/AppxManifest.xml @ONLY)
# Each configuration packs from a staging folder of its own, its manifests
# written for the product.
set(staged_manifests)
foreach(variant files folders)
    add_custom_command(
        OUTPUT ${windows11_staging}/${variant}/AppxManifest.xml
        COMMAND ${Python3_EXECUTABLE} ${msix_tool} manifest
                ${windows11_manifests}/${variant}/AppxManifest.xml
                ${windows11_staging}/${variant}/AppxManifest.xml ${product}
        DEPENDS ${msix_tool} ${windows11_manifests}/${variant}/AppxManifest.xml
        VERBATIM)
    list(APPEND staged_manifests ${windows11_staging}/${variant}/AppxManifest.xml)
endforeach()

set(logos Square150x150Logo.png Square44x44Logo.png StoreLogo.png)
set(logo_outputs)
foreach(logo ${logos})
    list(APPEND logo_outputs ${windows11_dir}/Assets/${logo})
endforeach()
set(windows11_outputs
    ${windows11_dir}/RiVudezer.msix ${windows11_dir}/RiVudezer-folders.msix
    ${windows11_dir}/RiVudezer.dll ${windows11_dir}/RaVedozud.exe ${logo_outputs})
add_custom_command(
    OUTPUT ${windows11_outputs}
    COMMAND ${Python3_EXECUTABLE} ${msix_tool} logos ${windows11_dir}/Assets
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${windows11_dir}/Assets ${windows11_staging}/files/Assets
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${windows11_dir}/Assets ${windows11_staging}/folders/Assets
    COMMAND ${Python3_EXECUTABLE} ${msix_tool} pack ${windows11_staging}/files ${windows11_dir}/RiVudezer.msix
    COMMAND ${Python3_EXECUTABLE} ${msix_tool} pack ${windows11_staging}/folders ${windows11_dir}/RiVudezer-folders.msix
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:RiVudezer> $<TARGET_FILE:RaVedozud> ${windows11_dir}
    DEPENDS ${msix_tool} ${staged_manifests} RiVudezer RaVedozud
    COMMENT "Building the Windows 11 menu's packages and their folder"
    VERBATIM)
add_custom_target(rivudezer_windows11 ALL DEPENDS ${windows11_outputs})

install(FILES ${windows11_dir}/RiVudezer.msix ${windows11_dir}/RiVudezer-folders.msix
              ${windows11_dir}/RiVudezer.dll ${windows11_dir}/RaVedozud.exe
        DESTINATION Windows11)
install(FILES ${logo_outputs} DESTINATION Windows11/Assets)
