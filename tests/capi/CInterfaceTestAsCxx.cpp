// The header and the C test compile as C++ as well: a C++ caller that prefers the C interface
// (say, one built with another standard library) includes the same header.
#include "CInterfaceTest.c"
