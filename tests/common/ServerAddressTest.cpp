// The one rule for server addresses that the tool, the C interface, Python and beets share.
#include <gtest/gtest.h>

#include "common/ServerAddress.h"

namespace lumoreco::common {
namespace {

TEST(ServerAddress, HostAndPortMeanHttpAndUrlsStayAsGiven) {
    const struct {
        const char* given;
        const char* url;  // nullptr: refused
    } cases[] = {
        {"127.0.0.1:40029", "http://127.0.0.1:40029/"},
        {"music.example:8080", "http://music.example:8080/"},
        {"[::1]:8080", "http://[::1]:8080/"},
        {"host:1/reco", "http://host:1/reco"},
        {"http://h:1/", "http://h:1/"},
        {"https://h/q", "https://h/q"},
        {"ftp://h/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string url = "untouched";
        std::string error;
        const bool ok = ServerUrl(c.given, url, error);
        EXPECT_EQ(ok, c.url != nullptr) << c.given;
        EXPECT_EQ(url, c.url != nullptr ? c.url : "untouched") << c.given;
        EXPECT_EQ(error.empty(), ok) << c.given;
    }
}

}  // namespace
}  // namespace lumoreco::common
