// "HOST:PORT" as --listen and --metrics-listen take it; PORT 0 lets the system choose. An IPv6
// host may come in brackets ("[::1]:8080") or without (the port is after the last colon).
#ifndef LUMORECO_SERVER_CLI_LISTEN_ADDRESS_H
#define LUMORECO_SERVER_CLI_LISTEN_ADDRESS_H

#include <string>

namespace lumoreco::server {

bool ParseListenAddress(const std::string& text, std::string& host, int& port);

}  // namespace lumoreco::server

#endif
