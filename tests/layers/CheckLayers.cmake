# Reads every project include of the DLL's folders and fails on one that
# reaches up a layer. The folders, bottom to top:
#
#   identifiers, protocol,  fixed identifiers; the wire protocol's names and texts;
#   platform                Win32, DOM and menu adapters, holders
#   com, reply              the COM object and module layer; the reply reader
#   link, handler           the companion link; the handler (above the link)
#   command                 the packaged command (above the handler)
#   server                  module, exports, registration
#
# Beside them, the companion kit (kit): the companion's side of the link,
# linked into the vendor's program. It builds on the protocol and the
# platform alone, never on the DLL's link, handler, command or server.
#
# Run with -DSOURCE_DIR=<checkout> -P CheckLayers.cmake.

cmake_minimum_required(VERSION 3.20)

set(allowed_identifiers identifiers)
set(allowed_protocol protocol)
set(allowed_platform platform)
set(allowed_com com platform)
set(allowed_reply reply platform)
set(allowed_link link reply protocol platform identifiers)
set(allowed_handler handler link reply com protocol platform identifiers)
set(allowed_command command handler link reply com protocol platform identifiers)
set(allowed_server server command handler link reply com protocol platform identifiers)
set(allowed_kit kit protocol platform)

set(faults "")
foreach(folder identifiers protocol platform com reply link handler command server kit)
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
        ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c ${SOURCE_DIR}/${folder}/*.cpp
        ${SOURCE_DIR}/${folder}/*.hpp
        # The templates of headers the configure step generates.
        ${SOURCE_DIR}/${folder}/*.h.in)
    if(NOT files)
        list(APPEND faults "${folder}/: no sources found")
    endif()
    foreach(file ${files})
        file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line ${includes})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
            # The code the interface compilers generate into the build tree
            # is found on the proxy's own include path.
            if(target MATCHES "^RiVudezer(_p\\.c|\\.h)$")
                continue()
            endif()
            if(NOT target MATCHES "^([a-z_]+)/")
                # A bare name would be found beside the file or on some
                # include path: say which folder it comes from.
                list(APPEND faults "${file}: \"${target}\" names no folder")
                continue()
            endif()
            set(target_folder ${CMAKE_MATCH_1})
            if(NOT target_folder IN_LIST allowed_${folder})
                list(APPEND faults "${file}: ${folder}/ may not include \"${target}\"")
            endif()
        endforeach()
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes against the layers:\n  ${text}")
endif()
message(STATUS "Every include of the DLL's folders stays at its layer or below")
