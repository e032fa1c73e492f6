# Run as: cmake -DSOURCE_DIR=<platform idl folder> -DTARGET_DIR=<copy> -P PatchPlatformIdl.cmake
#
# Copies the platform's .idl files and gives the two empty arms of the
# storage-medium unions in objidl.idl a member of their own. widl crashes on a
# switched union with an empty arm as soon as a type library has to describe
# it (IDataObject reaches it through STGMEDIUM). The copy is made whole,
# because an import is resolved beside the importing file first. The arms only
# matter to marshalling, which the type library takes no part in.

cmake_minimum_required(VERSION 3.20)

file(GLOB platform_idl "${SOURCE_DIR}/*.idl")
file(MAKE_DIRECTORY "${TARGET_DIR}")
file(COPY ${platform_idl} DESTINATION "${TARGET_DIR}")

file(READ "${SOURCE_DIR}/objidl.idl" objidl)
# The matches hold a semicolon, CMake's list separator, so they are counted
# through a marker of their own.
string(REGEX REPLACE "\\[default\\][ \t]*;" "@DEFAULT_ARM@" objidl "${objidl}")
string(REGEX REPLACE "case TYMED_NULL:[ \t]*;" "@NULL_ARM@" objidl "${objidl}")
string(REGEX MATCHALL "@DEFAULT_ARM@" default_arms "${objidl}")
string(REGEX MATCHALL "@NULL_ARM@" null_arms "${objidl}")
list(LENGTH default_arms default_count)
list(LENGTH null_arms null_count)
if(NOT default_count EQUAL 1 OR NOT null_count EQUAL 1)
    message(FATAL_ERROR "objidl.idl no longer has the two empty union arms this patch expects "
                        "(found ${default_count} and ${null_count}); check the type library build")
endif()
string(REPLACE "@DEFAULT_ARM@" "[default] DWORD emptyArm;" objidl "${objidl}")
string(REPLACE "@NULL_ARM@" "case TYMED_NULL: DWORD emptyArm;" objidl "${objidl}")
file(WRITE "${TARGET_DIR}/objidl.idl" "${objidl}")
