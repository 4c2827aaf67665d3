# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix compilers,
# whose libstdc++ has std::thread and std::mutex). Everything is linked
# statically, so the executables run under wine without hunting for DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CLIPMILL_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${CLIPMILL_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${CLIPMILL_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${CLIPMILL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CLIPMILL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Executables run under wine wherever CMake or CTest runs them; the test
# folder adds a private prefix and a quiet log on top of this.
find_program(CLIPMILL_WINE NAMES wine wine64)
if(CLIPMILL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CLIPMILL_WINE})
endif()
