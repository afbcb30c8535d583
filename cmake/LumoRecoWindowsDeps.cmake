# The libraries the Windows build links, cross-built as static libraries into one prefix by
# scripts/windows/build-deps.sh (the toolchain files search it through LUMORECO_WINDOWS_DEPS).
# They get the target names that pkg-config gives the Linux build (LumoRecoDependencies.cmake),
# so every component links the same names on both systems.
# Static archives carry no list of what they need, so the system libraries and the order are
# given here: Chromaprint before FFmpeg (it calls FFmpeg's FFT), FFmpeg's libraries from the
# top down, then the Windows libraries libavutil calls (BCryptGenRandom among them).

# What was found is cached; a different prefix (new versions, other flags) must be searched anew.
set(LUMORECO_WIN_FOUND_VARIABLES LUMORECO_WIN_DEPS_INCLUDE LUMORECO_WIN_TAG LUMORECO_WIN_AVFORMAT
    LUMORECO_WIN_AVCODEC LUMORECO_WIN_SWRESAMPLE LUMORECO_WIN_AVUTIL LUMORECO_WIN_CHROMAPRINT LUMORECO_WIN_ZLIB
    GTest_DIR)
if(NOT "${LUMORECO_WINDOWS_DEPS}" STREQUAL "${LUMORECO_WIN_DEPS_SEARCHED}")
  foreach(var ${LUMORECO_WIN_FOUND_VARIABLES})
    unset(${var} CACHE)
  endforeach()
  set(LUMORECO_WIN_DEPS_SEARCHED "${LUMORECO_WINDOWS_DEPS}" CACHE INTERNAL "the prefix searched last")
endif()

function(lumoreco_find_static_library var name)
  find_library(${var} NAMES lib${name}.a ${name} REQUIRED)
endfunction()

find_path(LUMORECO_WIN_DEPS_INCLUDE NAMES taglib/fileref.h REQUIRED)
lumoreco_find_static_library(LUMORECO_WIN_TAG tag)
lumoreco_find_static_library(LUMORECO_WIN_AVFORMAT avformat)
lumoreco_find_static_library(LUMORECO_WIN_AVCODEC avcodec)
lumoreco_find_static_library(LUMORECO_WIN_SWRESAMPLE swresample)
lumoreco_find_static_library(LUMORECO_WIN_AVUTIL avutil)
lumoreco_find_static_library(LUMORECO_WIN_CHROMAPRINT chromaprint)
# Debian's MinGW zlib (libz-mingw-w64-dev), which TagLib is built with.
lumoreco_find_static_library(LUMORECO_WIN_ZLIB z)

add_library(PkgConfig::TAGLIB INTERFACE IMPORTED)
set_target_properties(PkgConfig::TAGLIB PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${LUMORECO_WIN_DEPS_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS TAGLIB_STATIC
  INTERFACE_LINK_LIBRARIES "${LUMORECO_WIN_TAG};${LUMORECO_WIN_ZLIB}")

add_library(PkgConfig::FFMPEG INTERFACE IMPORTED)
set_target_properties(PkgConfig::FFMPEG PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${LUMORECO_WIN_DEPS_INCLUDE}
  INTERFACE_LINK_LIBRARIES "${LUMORECO_WIN_AVFORMAT};${LUMORECO_WIN_AVCODEC};${LUMORECO_WIN_SWRESAMPLE};${LUMORECO_WIN_AVUTIL};bcrypt;ole32;user32")

add_library(PkgConfig::CHROMAPRINT INTERFACE IMPORTED)
set_target_properties(PkgConfig::CHROMAPRINT PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${LUMORECO_WIN_DEPS_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS CHROMAPRINT_NODLL
  INTERFACE_LINK_LIBRARIES "${LUMORECO_WIN_CHROMAPRINT};PkgConfig::FFMPEG")
