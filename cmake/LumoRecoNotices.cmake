# The licence and the notices of the third-party software, installed with what they cover: the
# project's LICENSE, THIRD-PARTY-NOTICES.txt, and in licenses/ the copyright file Debian ships for
# each component the installed files contain (from this machine's /usr/share/doc).
#   lumoreco_install_notices(DESTINATION PACKAGE...)
function(lumoreco_install_notices destination)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt
    DESTINATION ${destination})
  foreach(package ${ARGN})
    # A package whose name carries its version (libavcodec59) is given as a pattern.
    file(GLOB copyright /usr/share/doc/${package}/copyright)
    if(NOT copyright)
      message(WARNING "no /usr/share/doc/${package}/copyright: the installed notices will lack it")
      continue()
    endif()
    list(GET copyright 0 copyright)
    get_filename_component(folder ${copyright} DIRECTORY)
    get_filename_component(name ${folder} NAME)
    install(FILES ${copyright} DESTINATION ${destination}/licenses RENAME ${name}.copyright)
  endforeach()
endfunction()
