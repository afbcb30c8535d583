#include <gtest/gtest.h>

#include "http/ClientAddress.h"

namespace lumoreco::server {
namespace {

TEST(ClientAddress, ParsesNumericAddressesOnly) {
    struct Case {
        const char* text;
        const char* shown;  // nullptr: not an address
    } cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"2001:db8::1", "2001:db8::1"},
        {"::ffff:192.0.2.1", "192.0.2.1"},  // a mapped IPv4 address is that address
        {"192.0.2.1:8080", nullptr},
        {"example.org", nullptr},
        {"unknown", nullptr},
        {"", nullptr},
        {"192.0.2.1\n", nullptr},
    };
    for (const auto& c : cases) {
        const auto a = ParseIpAddress(c.text);
        if (c.shown == nullptr) {
            EXPECT_FALSE(a) << c.text;
        } else {
            ASSERT_TRUE(a) << c.text;
            EXPECT_EQ(a->Text(), c.shown);
        }
    }
}

TEST(ClientAddress, ParsesTrustedProxyLists) {
    TrustedProxies proxies;
    std::string error;
    ASSERT_TRUE(proxies.Parse("10.0.0.0/8, 192.0.2.7,fd00::/8", error)) << error;
    EXPECT_TRUE(proxies.Contains(*ParseIpAddress("10.200.3.4")));
    EXPECT_TRUE(proxies.Contains(*ParseIpAddress("192.0.2.7")));
    EXPECT_FALSE(proxies.Contains(*ParseIpAddress("192.0.2.8")));
    EXPECT_TRUE(proxies.Contains(*ParseIpAddress("fd12::1")));
    EXPECT_FALSE(proxies.Contains(*ParseIpAddress("11.0.0.1")));
    EXPECT_FALSE(proxies.Contains(*ParseIpAddress("::ffff:11.0.0.1")));
    for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "proxy.example", "10.0.0.1,,", "10.0.0.0/8x"}) {
        TrustedProxies p;
        EXPECT_FALSE(p.Parse(bad, error)) << bad;
    }
}

// Read from the right, past the trusted proxies; the first address no trusted proxy vouches
// for is the client, and a forwarded header from an untrusted peer is never read.
TEST(ClientAddress, ResolvesTheClientBehindTrustedProxies) {
    TrustedProxies proxies;
    std::string error;
    ASSERT_TRUE(proxies.Parse("10.0.0.0/8", error));
    struct Case {
        const char* peer;
        std::vector<std::string_view> forwarded;
        const char* client;
    } cases[] = {
        {"203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},  // not a proxy: its header is a lie
        {"10.0.0.1", {}, "10.0.0.1"},                      // a proxy that forwarded nothing
        {"10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"10.0.0.1", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},  // what the client wrote is left of it
        {"10.0.0.1", {"6.6.6.6, 198.51.100.1, 10.0.0.2"}, "198.51.100.1"},  // two proxies
        {"10.0.0.1", {"6.6.6.6", "198.51.100.1"}, "198.51.100.1"},          // two header fields
        {"10.0.0.1", {"6.6.6.6, unknown"}, "10.0.0.1"},  // garbage ends the walk at the last trusted hop
        {"10.0.0.1", {"198.51.100.1, garbage, 10.0.0.3"}, "10.0.0.3"},
        {"10.0.0.1", {"10.0.0.2, 10.0.0.3"}, "10.0.0.2"},  // proxies all the way
        {"10.0.0.1", {" 2001:db8::5 "}, "2001:db8::5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveClientAddress(*ParseIpAddress(c.peer), c.forwarded, proxies).Text(), c.client)
            << c.peer << " " << (c.forwarded.empty() ? "" : c.forwarded.back());
    }
}

}  // namespace
}  // namespace lumoreco::server
