// The name under which the server keeps what a client taught it and what it found unknown for
// it. An IPv4 address names one client; an IPv6 client is named by its /64 network, the block a
// single subscriber is usually given, so that one holder of many addresses counts once when the
// claims of distinct clients are counted. Anything else (no address, a text that is not one) is
// kept as given, at most 64 bytes.
#ifndef LUMORECO_SERVER_SERVICE_CLIENT_KEY_H
#define LUMORECO_SERVER_SERVICE_CLIENT_KEY_H

#include <string>

namespace lumoreco::server {

std::string ClientKey(const std::string& address);

}  // namespace lumoreco::server

#endif
