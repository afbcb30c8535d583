# 32-bit Windows with Debian's MinGW-w64 cross compilers. Its programs need a 32-bit Wine, which
# Debian ships only for the i386 architecture.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(LUMORECO_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Every Windows since 8 needs SSE2. With it the float arithmetic is that of x86_64 (no x87 excess
# precision), which the fingerprint code relies on to repeat libswresample's results to the bit,
# and the SSE kernels can be built. The flags go to the cross-built libraries too.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
