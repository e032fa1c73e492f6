# Configures the Visual Studio branch of the tree with clang-cl and lld-link
# in MSVC mode, to check the options cl and link would receive and where a
# single- and a multi-configuration generator put the outputs. Nothing can
# be built with it here: there is no MSVC run-time, STL or Windows SDK, so
# the compilers' checks build a static library, which takes no header and
# no link, and MIDL is only named (-DRIVUDEZER_MIDL=midl.exe). scripts/test
# runs the check.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_RC_COMPILER_WORKS TRUE)
