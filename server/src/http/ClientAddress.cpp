/*
 * Turns textual and socket addresses into one comparable form and uses it to decide which address
 * a request belongs to. Both ways in, parsing and reading a sockaddr, pass IPv6 bytes through the
 * same conversion, so an IPv4 client compares equal whichever way it arrived. A proxy list has to
 * be parsed before addresses are resolved against it, since an unfilled one contains nothing and
 * the peer is then returned at once.
 */
#include "http/ClientAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace lumoreco::server {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Expects 16 bytes in network order. When the first twelve equal the mapped prefix, the last four
// become a plain IPv4 address, so a client seen through an IPv6 socket still matches IPv4 ranges.
IpAddress FromV6(const uint8_t* b) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    IpAddress a;
    if (std::memcmp(b, kMapped, sizeof kMapped) == 0) {
        std::memcpy(a.bytes.data(), b + 12, 4);
    } else {
        a.v6 = true;
        std::memcpy(a.bytes.data(), b, 16);
    }
    return a;
}

}  // namespace

std::string IpAddress::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    return text;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
    // inet_pton needs a terminated string; addresses are short, anything longer is not one.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    // The zero fill supplies the terminator: the length check above leaves at least one byte after
    // the copied text.
    char buffer[INET6_ADDRSTRLEN] = {};
    std::memcpy(buffer, text.data(), text.size());
    uint8_t bytes[16] = {};
    if (inet_pton(AF_INET, buffer, bytes) == 1) {
        IpAddress a;
        std::memcpy(a.bytes.data(), bytes, 4);
        return a;
    }
    if (inet_pton(AF_INET6, buffer, bytes) == 1) return FromV6(bytes);
    return std::nullopt;
}

std::optional<IpAddress> AddressOfSocket(const sockaddr* address) {
    if (address == nullptr) return std::nullopt;
    if (address->sa_family == AF_INET) {
        IpAddress a;
        std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return a;
    }
    if (address->sa_family == AF_INET6) {
        return FromV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
    }
    return std::nullopt;
}

// Compares whole bytes, then the leading bits of the last one. A prefix of 20 checks bytes 0 and 1
// in full and byte 2 under the mask 0xf0; a prefix of 0 accepts every address of the same family.
bool AddressRange::Contains(const IpAddress& a) const {
    if (a.v6 != base.v6) return false;
    int bits = prefixBits;
    for (size_t k = 0; bits > 0; ++k, bits -= 8) {
        const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
        if ((a.bytes[k] & mask) != (base.bytes[k] & mask)) return false;
    }
    return true;
}

bool TrustedProxies::Parse(std::string_view list, std::string& error) {
    std::vector<AddressRange> ranges;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view entry = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const size_t slash = entry.find('/');
        const auto base = ParseIpAddress(entry.substr(0, slash));
        if (!base) {
            error = "not an address: " + std::string(entry);
            return false;
        }
        // Without a slash the range is a single address. The family is taken after conversion, so
        // a mapped IPv6 base allows a prefix of at most 32.
        AddressRange range{*base, base->v6 ? 128 : 32};
        if (slash != std::string_view::npos) {
            const std::string_view bits = entry.substr(slash + 1);
            int value = 0;
            bool digits = !bits.empty() && bits.size() <= 3;
            for (char c : bits) {
                digits = digits && c >= '0' && c <= '9';
                value = value * 10 + (c - '0');
            }
            if (!digits || value > range.prefixBits) {
                error = "not a prefix length: " + std::string(entry);
                return false;
            }
            range.prefixBits = value;
        }
        ranges.push_back(range);
    }
    // Replaced only once the whole list has parsed, so a faulty entry leaves the earlier ranges in
    // force.
    ranges_ = std::move(ranges);
    return true;
}

bool TrustedProxies::Contains(const IpAddress& a) const {
    for (const auto& r : ranges_) {
        if (r.Contains(a)) return true;
    }
    return false;
}

// With trusted proxies P and Q, peer P and the header "X, C, Q", the walk passes Q and returns C;
// X, which C could have written itself, is not read.
IpAddress ResolveClientAddress(const IpAddress& peer, const std::vector<std::string_view>& forwardedFor,
                               const TrustedProxies& trusted) {
    IpAddress client = peer;
    if (!trusted.Contains(peer)) return client;
    // Several headers count as one list, in order; the walk goes from its end.
    for (auto header = forwardedFor.rbegin(); header != forwardedFor.rend(); ++header) {
        std::string_view rest = *header;
        while (true) {
            const size_t comma = rest.rfind(',');
            const std::string_view entry =
                Trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
            // Empty entries, as between two adjacent commas, are skipped and do not end the walk.
            if (!entry.empty()) {
                const auto hop = ParseIpAddress(entry);
                if (!hop) return client;
                client = *hop;
                if (!trusted.Contains(client)) return client;
            }
            if (comma == std::string_view::npos) break;
            rest = rest.substr(0, comma);
        }
    }
    // Reached when every hop was trusted: the result is the leftmost entry, or the peer if there
    // were none.
    return client;
}

}  // namespace lumoreco::server
