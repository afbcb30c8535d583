// The shared library's own translation unit. Everything it exports comes from the core, which is
// linked in whole. The module-wide values are static objects of the core, so loading the library
// sets them up and does nothing else.
#if defined(_WIN32)
#include <windows.h>

// Nothing to do for any reason the loader calls with: process or thread, attach or detach.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
