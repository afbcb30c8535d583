# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers of the posix thread model
# (the win32 model has no std::thread or std::mutex in GCC 12), programs run under Wine.
# The including file sets LUMORECO_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR.

set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${LUMORECO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMORECO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMORECO_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${LUMORECO_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${LUMORECO_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# The cross-built libraries (TagLib, FFmpeg, Chromaprint, GoogleTest) live in one prefix, made by
# scripts/windows/build-deps.sh; it is searched like the compiler's own sysroot.
set(LUMORECO_WINDOWS_DEPS "$ENV{LUMORECO_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the cross-built libraries for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${LUMORECO_MINGW_TRIPLET})
if(LUMORECO_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${LUMORECO_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMORECO_WINDOWS_DEPS)

# Test programs, and GoogleTest's discovery of their tests, run under Wine.
find_program(LUMORECO_WINE wine)
if(LUMORECO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMORECO_WINE})
endif()
