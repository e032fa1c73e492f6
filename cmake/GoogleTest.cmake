# Where the tests' GoogleTest comes from, built or found for the compiler and
# the run-time of this build (the tests link it statically, like everything
# else):
# - RIVUDEZER_FETCH_GOOGLETEST=ON: the 1.12.1 release, downloaded at
#   configure time;
# - otherwise its sources at RIVUDEZER_GOOGLETEST_SOURCE_DIR, when there
#   (Debian's package googletest ships them, which the cross builds use);
# - otherwise an installed package, through find_package (for a Visual Studio
#   build one built with the static run-time).
# Each gives the targets GTest::gtest, GTest::gmock and GTest::gtest_main.

option(RIVUDEZER_FETCH_GOOGLETEST "Download GoogleTest 1.12.1 for the tests" OFF)
set(RIVUDEZER_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources built with the tests, used when present")

set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# GoogleTest's own CMake files predate CMAKE_MSVC_RUNTIME_LIBRARY; this lets
# them take the static run-time chosen in CompilerOptions.cmake.
set(CMAKE_POLICY_DEFAULT_CMP0091 NEW)

if(RIVUDEZER_FETCH_GOOGLETEST)
    include(FetchContent)
    FetchContent_Declare(googletest
        URL https://github.com/google/googletest/archive/refs/tags/release-1.12.1.tar.gz
        URL_HASH SHA256=81964fe578e9bd7c94dfdb09c8e4d6e6759e19967e397dbea48d1c10e45d0df2)
    FetchContent_GetProperties(googletest)
    if(NOT googletest_POPULATED)
        FetchContent_Populate(googletest)
        add_subdirectory(${googletest_SOURCE_DIR} ${googletest_BINARY_DIR} EXCLUDE_FROM_ALL)
    endif()
elseif(EXISTS ${RIVUDEZER_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    add_subdirectory(${RIVUDEZER_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest CONFIG)
    if(NOT GTest_FOUND)
        message(FATAL_ERROR "GoogleTest is not found. On Debian install the package googletest "
                            "(apt-get install googletest), whose sources the tests build from "
                            "${RIVUDEZER_GOOGLETEST_SOURCE_DIR}; elsewhere set "
                            "-DRIVUDEZER_GOOGLETEST_SOURCE_DIR=<its sources>, -DGTest_DIR=<an "
                            "installed package> or -DRIVUDEZER_FETCH_GOOGLETEST=ON, or configure "
                            "with -DBUILD_TESTING=OFF.")
    endif()
endif()
