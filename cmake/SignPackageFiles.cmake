# Run by CPack once the files are staged and before they are packed: signs
# every program and DLL with osslsigncode when scripts/package was given a
# certificate (RIVUDEZER_SIGN_PFX, its password in RIVUDEZER_SIGN_PASSWORD),
# then the Windows 11 menu's packages, written again first with the
# certificate's subject as their publisher, in the form Windows writes a
# subject (installer/publisher.py reads it from the certificate): Windows
# installs a signed package only when the two agree.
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
find_program(PYTHON3 python3 REQUIRED)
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
