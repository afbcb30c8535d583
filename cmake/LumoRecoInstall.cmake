# Installation: the shared library, its companions and the engine go into one folder (the library
# finds recoEngine.exe beside itself, and each part finds the others through $ORIGIN), the header
# into include/, and a CMake package plus a pkg-config file describe the library to consumers.

include(CMakePackageConfigHelpers)

set(LUMORECO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/lumoreco)

install(TARGETS lumorecosong EXPORT lumorecoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/LumoRecoSong.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The C interface's library sits beside the class's, finding the same engine and companions.
install(TARGETS lumoreco_c EXPORT lumorecoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/lumoreco.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(TARGETS lumolib lumolog lumotaglib lumohttprequestmgr
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET recoEngine)
  install(TARGETS recoEngine RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
foreach(program lumoreco lumoreco-server)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT lumorecoTargets NAMESPACE lumoreco:: DESTINATION ${LUMORECO_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lumorecoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lumorecoConfig.cmake INSTALL_DESTINATION ${LUMORECO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lumorecoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lumorecoConfig.cmake
              ${PROJECT_BINARY_DIR}/lumorecoConfigVersion.cmake
        DESTINATION ${LUMORECO_INSTALL_CMAKEDIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/lumoreco.pc.in ${PROJECT_BINARY_DIR}/lumoreco.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lumoreco.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
