# Every outside library the project builds against, looked up once, here, so that all targets use
# the same imported targets and a missing package is named before anything is built.

# Windows: the cross-built static libraries, under the same target names.
if(WIN32)
  find_package(Threads REQUIRED)
  include(${CMAKE_CURRENT_LIST_DIR}/LumoRecoWindowsDeps.cmake)
  if(LUMORECO_BUILD_TESTS)
    find_package(GTest CONFIG REQUIRED)
  endif()
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The library, its companions and the engine.
find_package(CURL REQUIRED)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(CHROMAPRINT REQUIRED IMPORTED_TARGET libchromaprint)

# The command-line tool keeps its fingerprints in SQLite and writes JSON; the server keeps its
# catalogue in SQLite. Both read their command lines with CLI11.
if(LUMORECO_BUILD_CLI OR LUMORECO_BUILD_SERVER)
  find_package(CLI11 2 REQUIRED)
  find_package(SQLite3 REQUIRED)
endif()
if(LUMORECO_BUILD_CLI)
  find_package(nlohmann_json 3 REQUIRED)
endif()

if(LUMORECO_BUILD_SERVER)
  # The server's HTTP side: an event-driven server library with connection limits and time-outs.
  pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
  # The PostgreSQL catalogue talks to its server through libpq.
  pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
  # The server tells systemd when it is ready and when it stops (sd_notify).
  pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()

if(LUMORECO_BUILD_TESTS OR LUMORECO_BUILD_BENCH)
  # The tests' and benchmarks' HTTP clients and scripted servers. Debian builds cpp-httplib as a
  # library whose classes depend on its OpenSSL, zlib and Brotli switches; pkg-config gives every
  # user the same switches.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(LUMORECO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
