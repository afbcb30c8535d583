// Which address a request is attributed to. It is the peer's address, unless the peer is one of
// the proxies the operator named: then it is the client address that proxy forwarded in
// X-Forwarded-For. The header is read from the right (the entry the nearest proxy appended)
// and entries appended by further trusted proxies are passed over, so the first address that no
// trusted proxy vouches for is the client. A forwarded header from any other peer is ignored:
// anyone can write one.
#ifndef LUMORECO_SERVER_HTTP_CLIENT_ADDRESS_H
#define LUMORECO_SERVER_HTTP_CLIENT_ADDRESS_H

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumoreco::server {

struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4 in the first four

    std::string Text() const;
    bool operator==(const IpAddress& o) const { return v6 == o.v6 && bytes == o.bytes; }
};

// A numeric IPv4 or IPv6 address; IPv4-mapped IPv6 addresses become IPv4. No names.
std::optional<IpAddress> ParseIpAddress(std::string_view text);
std::optional<IpAddress> AddressOfSocket(const sockaddr* address);

// An address or a network ("10.0.0.0/8", "::1", "fd00::/8").
struct AddressRange {
    IpAddress base;
    int prefixBits = 0;
    bool Contains(const IpAddress& a) const;
};

class TrustedProxies {
public:
    // A comma-separated list of ranges; false with the faulty entry in error.
    bool Parse(std::string_view list, std::string& error);
    bool Contains(const IpAddress& a) const;
    bool Empty() const { return ranges_.empty(); }

private:
    std::vector<AddressRange> ranges_;
};

// The address a request is attributed to. forwardedFor holds the values of every
// X-Forwarded-For header in the order they came. An entry that is not an address (a proxy
// that wrote "unknown", a port, garbage) ends the walk: the request is then attributed to the
// last trusted hop, which is as far as the chain can be believed.
IpAddress ResolveClientAddress(const IpAddress& peer, const std::vector<std::string_view>& forwardedFor,
                               const TrustedProxies& trusted);

}  // namespace lumoreco::server

#endif
