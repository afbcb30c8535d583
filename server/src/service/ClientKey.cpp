#include "service/ClientKey.h"

#include <arpa/inet.h>

#include <cstring>

namespace lumoreco::server {

namespace {

constexpr size_t kMaxKeyBytes = 64;

}  // namespace

std::string ClientKey(const std::string& address) {
    unsigned char bytes[16] = {};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        inet_ntop(AF_INET, bytes, text, sizeof text);
        return text;
    }
    // A bracketed form, as some layers give it.
    std::string bare = address;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
        static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0) {
            // An IPv4 client reached through an IPv6 socket is the same client.
            inet_ntop(AF_INET, bytes + 12, text, sizeof text);
            return text;
        }
        std::memset(bytes + 8, 0, 8);
        inet_ntop(AF_INET6, bytes, text, sizeof text);
        return std::string(text) + "/64";
    }
    return address.substr(0, kMaxKeyBytes);
}

}  // namespace lumoreco::server
