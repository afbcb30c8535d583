// Visibility of the player's companion libraries. The library is built with hidden visibility,
// so the companions' entry points are marked as coming from another module; the companions
// themselves export them with the same mark.
#ifndef LUMORECO_PLATFORM_COMPANION_API_H
#define LUMORECO_PLATFORM_COMPANION_API_H

#if defined(_WIN32)
#  if defined(LUMO_COMPANION_BUILDING)
#    define LUMO_COMPANION_API __declspec(dllexport)
#  else
#    define LUMO_COMPANION_API __declspec(dllimport)
#  endif
#else
#  define LUMO_COMPANION_API __attribute__((visibility("default")))
#endif

#endif
