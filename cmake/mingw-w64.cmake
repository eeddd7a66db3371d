# Cross build of the dump tool and the inspector for 64-bit Windows with Debian's mingw-w64:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model of the compiler is taken so that std::thread and std::mutex exist;
# the programs are linked statically so that they run from a folder of their own with no DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_pv_triple x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${_pv_triple}-gcc-posix ${_pv_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_pv_triple}-g++-posix ${_pv_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_pv_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_pv_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests of the Windows build run under Wine on the build machine.
find_program(PV_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(PV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PV_WINE})
endif()
