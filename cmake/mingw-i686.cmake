# The Windows build: mingw-w64 i686 (POSIX threads variant), the same 32-bit
# contract as cmake/i386.cmake. The platform layer is chosen by WIN32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# (Floating point in SSE2 registers is asked for in CMakeLists.txt, for every
# build folder and toolchain.)
# The runtime libraries are linked in, so the DLLs and programs need nothing
# beside them but each other.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
# VX_WIN_DEPS: the prefix scripts/windows-deps.sh builds Zydis and GoogleTest
# into.
if(VX_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VX_WIN_DEPS})
endif()
# Windows programs built here (the host tool making pubdir.inx, the tests) run
# under wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
