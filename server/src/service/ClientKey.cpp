#include "service/ClientKey.h"

#include <arpa/inet.h>

#include <cstring>

namespace lumoreco::server {

namespace {

constexpr size_t kMaxKeyBytes = 64;

// The address with everything past its first prefixBits (of 32 or 128) cleared, written as
// "address/prefix"; an IPv4 client reached through an IPv6 socket is the IPv4 client. A
// prefix of the whole address is written without the suffix. Anything that is not an address
// is kept as given.
std::string Masked(const std::string& address, int ipv4Bits, int ipv6Bits) {
    unsigned char bytes[16] = {};
    char text[INET6_ADDRSTRLEN] = {};
    const auto clear = [&](int total, int keep) {
        for (int bit = keep; bit < total; ++bit)
            bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    };
    const auto v4 = [&]() {
        clear(32, ipv4Bits);
        inet_ntop(AF_INET, bytes, text, sizeof text);
        return ipv4Bits >= 32 ? std::string(text) : std::string(text) + "/" + std::to_string(ipv4Bits);
    };
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return v4();
    // A bracketed form, as some layers give it.
    std::string bare = address;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
        static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
            std::memmove(bytes, bytes + 12, 4);
            return v4();
        }
        clear(128, ipv6Bits);
        inet_ntop(AF_INET6, bytes, text, sizeof text);
        return std::string(text) + "/" + std::to_string(ipv6Bits);
    }
    return address.substr(0, kMaxKeyBytes);
}

}  // namespace

std::string ClientKey(const std::string& address) { return Masked(address, 32, 64); }

std::string NetworkKey(const std::string& address) { return Masked(address, 24, 48); }

}  // namespace lumoreco::server
