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
