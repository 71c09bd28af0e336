# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC.
# The -posix variants are required: GCC 12's win32-thread variant lacks
# std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_morvane_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_morvane_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_morvane_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_morvane_triplet}-windres)

# MORVANE_WINDOWS_DEPS is the prefix made by scripts/build-windows-deps.sh.
# try_compile projects get the variable only through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVANE_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${_morvane_triplet})
if(MORVANE_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MORVANE_WINDOWS_DEPS})
endif()
# Host headers and libraries must never leak into a Windows build; host
# programs (wine, code generators) are fine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest and gtest_discover_tests run the .exe files.
find_program(MORVANE_WINE wine NO_CMAKE_FIND_ROOT_PATH)
if(MORVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANE_WINE})
endif()

# A statically linked runtime keeps the programs free of libgcc, libstdc++
# and winpthread DLLs: they import only what Windows itself ships.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
