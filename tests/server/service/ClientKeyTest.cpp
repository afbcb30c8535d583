#include <gtest/gtest.h>

#include "service/ClientKey.h"

namespace lumoreco::server {
namespace {

// Whom the server counts as one client: an IPv4 address, the /64 of an IPv6 one (a subscriber's
// block), an IPv4 client seen through an IPv6 socket as itself.
TEST(ClientKey, NamesOneClientPerAddressOrSubscriberNetwork) {
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"[2001:db8:1:2::9]", "2001:db8:1:2::/64"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"::1", "::/64"},
        {"", ""},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientKey(c.address), c.key) << c.address;
    EXPECT_EQ(ClientKey(std::string(500, 'x')).size(), 64u);
}

// The block one holder can fill with clients: an IPv4 /24, an IPv6 /48.
TEST(NetworkKey, NamesTheBlockAroundTheClient) {
    const struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"192.0.2.1", "192.0.2.0/24"},
        {"192.0.2.254", "192.0.2.0/24"},
        {"192.0.3.1", "192.0.3.0/24"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1::/48"},
        {"2001:db8:1:ffff::1", "2001:db8:1::/48"},
        {"2001:db8:2::1", "2001:db8:2::/48"},
        {"[2001:db8:1:2::9]", "2001:db8:1::/48"},
        {"::ffff:192.0.2.77", "192.0.2.0/24"},
        {"", ""},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkKey(c.address), c.key) << c.address;
    EXPECT_EQ(NetworkKey(std::string(500, 'x')).size(), 64u);
}

}  // namespace
}  // namespace lumoreco::server
