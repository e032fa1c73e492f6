# What the kit shows a vendor's linker: the static library defines no C++
# name outside its namespace rvkit (the standard library's template
# instantiations it emits are folded with the program's own), and the DLL
# exports the RvKit functions and nothing else. Runs on the build machine.
#   -DNM=... -DOBJDUMP=... -DLIBRARY=... -DDLL=... -DPREFIX=(empty or _)
execute_process(COMMAND ${NM} --defined-only -g ${LIBRARY} OUTPUT_VARIABLE symbols
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
set(u "${PREFIX}")
set(allowed
    "^${u}RvKit[A-Za-z]+(@[0-9]+)?$"
    "^(\\.refptr\\.)?${u}_Z(Z)?N?K?5rvkit"
    "^(\\.refptr\\.)?${u}_Z(Z)?N?K?St"
    "^${u}_ZN?K?9__gnu_cxx"
    "^${u}_ZT[ISVHW](N5rvkit|St|NSt|N9__gnu_cxx)"
    "^${u}__clang_call_terminate$")
string(REPLACE "\n" ";" lines "${symbols}")
set(outside "")
set(count 0)
foreach(line ${lines})
    if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    math(EXPR count "${count} + 1")
    set(ok FALSE)
    foreach(pattern ${allowed})
        if(name MATCHES "${pattern}")
            set(ok TRUE)
        endif()
    endforeach()
    if(NOT ok)
        string(APPEND outside " ${name}")
    endif()
endforeach()
if(count LESS 30)
    message(FATAL_ERROR "only ${count} symbols read from ${LIBRARY}: the check reads nothing")
endif()
if(outside)
    message(FATAL_ERROR "the static library defines names outside namespace rvkit:${outside}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE image RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} failed on ${DLL}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([^\n]*\\[ *[0-9]+\\][^\n]*\n)+)" table
    "${image}")
string(REPLACE "\n" ";" exports "${CMAKE_MATCH_1}")
set(names "")
foreach(line ${exports})
    if(line MATCHES "\\] (.+)$")
        list(APPEND names "${CMAKE_MATCH_1}")
        if(NOT CMAKE_MATCH_1 MATCHES "^RvKit[A-Za-z]+$")
            message(FATAL_ERROR "the DLL exports ${CMAKE_MATCH_1}")
        endif()
    endif()
endforeach()
list(LENGTH names exported)
if(NOT exported EQUAL 30)
    message(FATAL_ERROR "the DLL exports ${exported} names, not the header's 30: ${names}")
endif()
