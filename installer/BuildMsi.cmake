# Builds one RiVudezer MSI with wixl:
#   cmake -DWIXL=wixl -DWXS=RiVudezer.wxs -DSCOPE=machine|user -DVERSION=1.2.3
#         -DPAYLOAD=folder -DOUTPUT=file.msi -P BuildMsi.cmake
foreach(name WIXL WXS SCOPE VERSION PAYLOAD OUTPUT)
    if(NOT DEFINED ${name})
        message(FATAL_ERROR "BuildMsi.cmake needs -D${name}=...")
    endif()
endforeach()
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir})
execute_process(
    COMMAND ${WIXL} --arch x64 -D Scope=${SCOPE} -D Version=${VERSION} -o ${OUTPUT} ${WXS}
    WORKING_DIRECTORY ${PAYLOAD}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "wixl failed for ${WXS} (${SCOPE})")
endif()
