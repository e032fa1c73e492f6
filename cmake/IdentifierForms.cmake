# The other spellings of the identifiers of Identifiers.cmake that generated
# files need: for each identifier <name>, <name>_UUID without braces (as
# IDL's uuid() takes it) and <name>_INITIALIZER, the GUID as a C initialiser
# ({0x91e45811, 0xe75c, 0x45ee, {0x8e, 0x05, ...}}). A value in braces that
# is not a GUID fails the configure, so that a mistyped identifier never gets
# as far as a registry script.
function(rivudezer_identifier_forms name)
    set(text ${${name}})
    set(hex "[0-9A-Fa-f]")
    if(NOT text MATCHES "^{(${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex})-(${hex}${hex}${hex}${hex})-(${hex}${hex}${hex}${hex})-(${hex}${hex})(${hex}${hex})-(${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex}${hex})}$")
        message(FATAL_ERROR "${name} is \"${text}\", not a GUID in braces")
    endif()
    string(SUBSTRING "${text}" 1 36 uuid)
    set(data4 "0x${CMAKE_MATCH_4}, 0x${CMAKE_MATCH_5}")
    foreach(offset 0 2 4 6 8 10)
        string(SUBSTRING "${CMAKE_MATCH_6}" ${offset} 2 byte)
        string(APPEND data4 ", 0x${byte}")
    endforeach()
    set(initializer "{0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}, {${data4}}}")
    string(TOLOWER "${initializer}" initializer)
    set(${name}_UUID ${uuid} PARENT_SCOPE)
    set(${name}_INITIALIZER "${initializer}" PARENT_SCOPE)
endfunction()

# Every RIVUDEZER_ value in braces is an identifier, so that one added to
# Identifiers.cmake has its forms without being listed here too.
get_cmake_property(rivudezer_variables VARIABLES)
foreach(variable ${rivudezer_variables})
    if(variable MATCHES "^RIVUDEZER_" AND "${${variable}}" MATCHES "^{")
        rivudezer_identifier_forms(${variable})
    endif()
endforeach()
