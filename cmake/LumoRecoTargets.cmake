# Helpers that give every target of the project the same warnings and, when asked for,
# the same sanitizers. Applied per target so that nothing leaks into third-party code.

# Warnings per compiler; LUMORECO_WERROR makes them errors.
function(lumoreco_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${LUMORECO_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${LUMORECO_WERROR}>:-Werror>)
  endif()
endfunction()

function(lumoreco_set_sanitizers target)
  if(LUMORECO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Every target of ours: warnings, sanitizers.
function(lumoreco_target target)
  lumoreco_set_warnings(${target})
  lumoreco_set_sanitizers(${target})
endfunction()

# A shared library or program that belongs beside liblumorecosong.so.
function(lumoreco_place_in_lib_dir target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${LUMORECO_LIB_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${LUMORECO_LIB_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
endfunction()
