# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers (g++-mingw-w64-x86-64).
# The POSIX thread model gives the C++ library its threads and mutexes; everything is linked
# statically, so the programs need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELQO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELQO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELQO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELQO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VELQO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs built here run under Wine (tests/windows/wine.sh makes or reuses the prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine.sh)
# The libraries built for the target by scripts/windows-deps.sh: their prefix is searched as a root
# of its own (try_compile projects get the same setting).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELQO_WINDOWS_DEPS)
if(VELQO_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELQO_WINDOWS_DEPS})
endif()
