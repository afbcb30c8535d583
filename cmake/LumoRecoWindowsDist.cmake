# The Windows folder a player ships (cmake --install BUILD --prefix DIST, scripts/build-windows.sh):
# flat, as the DLL expects it (the engine beside the DLL, the companions beside both), with the
# headers and import libraries a player links against.
install(TARGETS lumorecosong lumolib lumolog lumotaglib lumohttprequestmgr recoEngine
  RUNTIME DESTINATION . ARCHIVE DESTINATION . LIBRARY DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/include/LumoRecoSong.h DESTINATION .)
# The C interface over the same core, when it is part of the build.
if(TARGET lumoreco_c)
  install(TARGETS lumoreco_c RUNTIME DESTINATION . ARCHIVE DESTINATION . LIBRARY DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/include/lumoreco.h DESTINATION .)
endif()

# The licence and the notices of what the folder links statically: TagLib with zlib in
# LumoTagLib.dll, FFmpeg and Chromaprint in recoEngine.exe, the MinGW-w64 and GCC runtimes in all.
lumoreco_install_notices(. libtag1v5 libavcodec[0-9]* libchromaprint1 libz-mingw-w64 mingw-w64-common
  gcc-mingw-w64-base)
