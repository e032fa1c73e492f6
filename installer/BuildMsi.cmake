# Builds one RiVudezer MSI with wixl:
#   cmake -DWIXL=wixl -DWXS=RiVudezer.wxs -DSCOPE=machine|user -DVERSION=1.2.3
#         -DPAYLOAD=folder -DOUTPUT=file.msi -P BuildMsi.cmake
# The machine package carries the 32-bit DLL when the payload holds
# RiVudezer32.dll; the per-user package never does.
foreach(name WIXL WXS SCOPE VERSION PAYLOAD OUTPUT)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "BuildMsi.cmake needs -D${name}=...")
    endif()
endforeach()
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
set(x86 no)
if(SCOPE STREQUAL "machine" AND EXISTS ${PAYLOAD}/RiVudezer32.dll)
    set(x86 yes)
endif()
execute_process(
    COMMAND ${WIXL} --arch x64 -D Scope=${SCOPE} -D Version=${VERSION} -D X86=${x86} -o ${OUTPUT} ${WXS}
    WORKING_DIRECTORY ${PAYLOAD}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "wixl failed for ${WXS} (${SCOPE})")
endif()
