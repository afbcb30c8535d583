// What the request manager knows of the last request made on the calling thread, for a program
// whose requests a library makes: the library reports only that a request did not go out, the
// program can still tell a server that refused it (413, 503) from one that could not be reached.
#ifndef LUMORECO_COMPANIONS_HTTP_LAST_ERROR_H
#define LUMORECO_COMPANIONS_HTTP_LAST_ERROR_H

#include "CompanionApi.h"

// The error StartRequest last wrote on this thread (an HttpRequestError: 0 for a 2xx answer,
// a connection failure below 1000, HTTP_ERROR_STATUS_BASE + the status of a refusal); 0 before
// the thread's first request.
LUMO_COMPANION_API int LumoHttpLastError();

#endif
