# Run by CPack once the files are staged and before they are packed. First
# the staged folder is made into the product's (installer/package.py stage):
# the companion of CPACK_RIVUDEZER_COMPANION_DIR in place of the reference
# one, its list, the Windows 11 packages for the product's name, maker and
# version. These CPACK_RIVUDEZER_* variables hold the build's product
# (installer/Product.cmake); scripts/package gives its options with cpack -D.
#
# Then, when scripts/package was given a certificate (RIVUDEZER_SIGN_PFX, its
# password in RIVUDEZER_SIGN_PASSWORD), every program and DLL is signed with
# osslsigncode, the vendor's own included, and then the Windows 11 menu's
# packages, written again first with the certificate's subject as their
# publisher, in the form Windows writes a subject (installer/publisher.py
# reads it from the certificate): Windows installs a signed package only
# when the two agree.
find_program(PYTHON3 python3 REQUIRED)
set(companion)
if(CPACK_RIVUDEZER_COMPANION_DIR)
    set(companion --companion ${CPACK_RIVUDEZER_COMPANION_DIR})
endif()
execute_process(
    COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/../installer/package.py stage
            ${CPACK_TEMPORARY_INSTALL_DIRECTORY} --name ${CPACK_RIVUDEZER_PRODUCT_NAME}
            --manufacturer ${CPACK_RIVUDEZER_MANUFACTURER}
            --version ${CPACK_RIVUDEZER_PRODUCT_VERSION} ${companion}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the staged files cannot be made into the product's")
endif()

if(NOT DEFINED ENV{RIVUDEZER_SIGN_PFX} OR "$ENV{RIVUDEZER_SIGN_PFX}" STREQUAL "")
    return()
endif()
file(GLOB_RECURSE programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll
    ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe)
if(NOT programs)
    message(FATAL_ERROR "nothing to sign in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program ${programs})
    execute_process(
        COMMAND osslsigncode sign -pkcs12 $ENV{RIVUDEZER_SIGN_PFX} -pass "$ENV{RIVUDEZER_SIGN_PASSWORD}"
                -h sha256 -n RiVudezer -in ${program} -out ${program}.signed
        RESULT_VARIABLE result OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "signing ${program} failed")
    endif()
    file(RENAME ${program}.signed ${program})
    message(STATUS "signed ${program}")
endforeach()

file(GLOB_RECURSE packages ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.msix)
if(NOT packages)
    return()
endif()
foreach(package ${packages})
    execute_process(
        COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/../installer/msix.py repack ${package}
                ${package}.repacked --signer $ENV{RIVUDEZER_SIGN_PFX}
        RESULT_VARIABLE result)
    if(result EQUAL 0)
        execute_process(
            COMMAND osslsigncode sign -pkcs12 $ENV{RIVUDEZER_SIGN_PFX} -pass "$ENV{RIVUDEZER_SIGN_PASSWORD}"
                    -in ${package}.repacked -out ${package}.signed
            RESULT_VARIABLE result OUTPUT_QUIET)
    endif()
    file(REMOVE ${package}.repacked)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "signing ${package} failed")
    endif()
    file(RENAME ${package}.signed ${package})
    message(STATUS "signed ${package}")
endforeach()
