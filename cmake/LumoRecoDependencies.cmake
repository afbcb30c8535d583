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
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(CLI11 2 REQUIRED)

pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(CHROMAPRINT REQUIRED IMPORTED_TARGET libchromaprint)
# The server's HTTP side: an event-driven server library with connection limits and time-outs.
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
# The tests' and benchmarks' HTTP clients and scripted servers. Debian builds cpp-httplib as a
# library whose classes depend on its OpenSSL, zlib and Brotli switches; pkg-config gives every
# user the same switches.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The PostgreSQL catalogue talks to its server through libpq.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
# The server tells systemd when it is ready and when it stops (sd_notify).
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

if(LUMORECO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
