/*
 * Turns a server address into a full URL, or reports an error text when it is empty or has a
 * foreign scheme.
 */
#include "common/ServerAddress.h"

namespace lumoreco::common {

bool ServerUrl(const std::string& address, std::string& url, std::string& error) {
    if (address.empty()) {
        error = "the server address is empty";
        return false;
    }
    const size_t scheme = address.find("://");
    if (scheme == std::string::npos) {
        // A slash is added only when the address has none: HOST:80 gains one, HOST/api stays as
        // given.
        url = "http://" + address + (address.find('/') == std::string::npos ? "/" : "");
        return true;
    }
    const std::string name = address.substr(0, scheme);
    if (name != "http" && name != "https") {
        error =
            "the server address must be HOST:PORT or start with http:// or https://, got \"" + address + "\"";
        return false;
    }
    url = address;
    return true;
}

}  // namespace lumoreco::common
