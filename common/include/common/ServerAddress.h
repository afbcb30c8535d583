// The one rule for what a user may give as a recognition server's address, for every front: the
// command-line tool, the C interface and through it Python and beets.
#ifndef LUMORECO_COMMON_SERVER_ADDRESS_H
#define LUMORECO_COMMON_SERVER_ADDRESS_H

#include <string>

namespace lumoreco::common {

// "HOST:PORT" (or "HOST", "HOST:PORT/PATH", "[::1]:PORT") without a scheme means
// http://HOST:PORT/ (a bare host and port get the trailing "/"); an http:// or https:// URL is
// kept as it is. False with a one-line reason for another scheme ("ftp://...") or an empty text;
// url is then untouched.
bool ServerUrl(const std::string& address, std::string& url, std::string& error);

}  // namespace lumoreco::common

#endif
