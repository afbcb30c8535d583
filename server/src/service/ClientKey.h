// The names under which the server counts who asks.
//
// A client (ClientKey) is what the server keeps what a client taught it and what it found unknown
// for it under: an IPv4 address, or the /64 network of an IPv6 one, the block a single subscriber
// is usually given, so that one holder of many addresses counts once.
//
// A network (NetworkKey) is the larger block that one holder can still plausibly fill with
// clients: an IPv4 /24, an IPv6 /48 (a site's allocation). Agreement that reaches everyone is
// counted in networks, so that a holder of a whole block counts once however many clients it
// holds in it; limits that must hold against many addresses at once can key it as well.
//
// Anything else (no address, a text that is not one) is kept as given, at most 64 bytes, for
// both.
#ifndef LUMORECO_SERVER_SERVICE_CLIENT_KEY_H
#define LUMORECO_SERVER_SERVICE_CLIENT_KEY_H

#include <string>

namespace lumoreco::server {

std::string ClientKey(const std::string& address);
std::string NetworkKey(const std::string& address);

}  // namespace lumoreco::server

#endif
