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

# The pkg-config files, relocatable: the prefix is found from the file's own folder, so a tree
# installed with --prefix (or moved afterwards) describes itself. The class library's and the C
# interface's; both carry the run path, as the installed programs do, so that a program linked
# through pkg-config alone runs without LD_LIBRARY_PATH.
file(RELATIVE_PATH LUMORECO_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" LUMORECO_PC_TO_PREFIX "${LUMORECO_PC_TO_PREFIX}")
foreach(pc lumoreco lumoreco-c)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The Python package and the beets plugin, as a Debian package lays them out (PREFIX/lib/python3/
# dist-packages): the package finds the library in the folder above its Python folder. With
# --prefix /usr, set LUMORECO_INSTALL_PYTHONDIR=lib/python3/dist-packages; the loader then finds
# the library in the multiarch folder by its name.
set(LUMORECO_INSTALL_PYTHONDIR ${CMAKE_INSTALL_LIBDIR}/python3/dist-packages CACHE STRING
    "Where cmake --install puts the Python package and the beets plugin, relative to the prefix")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/lumoreco DESTINATION ${LUMORECO_INSTALL_PYTHONDIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/python/beetsplug/lumoreco.py DESTINATION ${LUMORECO_INSTALL_PYTHONDIR}/beetsplug)

# The licence and the notices; the system libraries are linked, not copied, so only the
# header-only libraries compiled into the programs need their notices beside them.
lumoreco_install_notices(${CMAKE_INSTALL_DOCDIR} libcli11-dev nlohmann-json3-dev)
