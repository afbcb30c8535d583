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

# On Windows every program and DLL of ours carries the compiler's runtime (libstdc++, libgcc,
# winpthread) inside, so the folder it lies in needs nothing else.
function(lumoreco_set_static_runtime target)
  if(WIN32)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      target_link_options(${target} PRIVATE -static)
    endif()
  endif()
endfunction()

# Every target of ours: warnings, sanitizers, the static runtime on Windows.
function(lumoreco_target target)
  lumoreco_set_warnings(${target})
  lumoreco_set_sanitizers(${target})
  lumoreco_set_static_runtime(${target})
endfunction()

# On Windows a DLL or program has the exact name a player knows (name.dll, name.exe), without
# CMake's "lib" prefix and version suffix. The import library keeps the usual libname.dll.a.
function(lumoreco_windows_name target name)
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" VERSION "" SOVERSION "")
  endif()
endfunction()

# A shared library or program that belongs beside liblumorecosong.so.
function(lumoreco_place_in_lib_dir target)
  lumoreco_set_static_runtime(${target})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${LUMORECO_LIB_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${LUMORECO_LIB_DIR}
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN")
endfunction()
