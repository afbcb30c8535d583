// Visibility of the player's companion libraries. The library is built with hidden visibility,
// so the companions' entry points are marked as coming from another module; the companions
// themselves export them with the same mark.
//
// On Windows the companions export their entry points, and the calling side carries no mark: a
// call to a plain declaration reaches a DLL through its import library's stub just as well, and
// it also binds to a test double that a test program links statically (an imported declaration
// could only bind to a DLL). The interfaces hold functions and classes only, no data, which
// would need the import mark.
#ifndef LUMORECO_PLATFORM_COMPANION_API_H
#define LUMORECO_PLATFORM_COMPANION_API_H

#if defined(_WIN32)
#if defined(LUMO_COMPANION_BUILDING)
#define LUMO_COMPANION_API __declspec(dllexport)
#else
#define LUMO_COMPANION_API
#endif
#else
#define LUMO_COMPANION_API __attribute__((visibility("default")))
#endif

#endif
