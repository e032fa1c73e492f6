# Run by CPack once the files are staged and before they are packed: signs
# every program and DLL with osslsigncode when scripts/package was given a
# certificate (RIVUDEZER_SIGN_PFX, its password in RIVUDEZER_SIGN_PASSWORD).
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
