/*
 * Splits HOST:PORT at the last colon and writes host and port only once both pass.
 */
#include "cli/ListenAddress.h"

#include <cstdlib>

namespace lumoreco::server {

bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    // One to five digits may follow the colon, so p stays below 100000 and cannot overflow.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || colon + 6 < text.size())
        return false;
    int p = 0;
    for (size_t k = colon + 1; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        p = p * 10 + (text[k] - '0');
    }
    if (p > 65535) return false;
    host = text.substr(0, colon);
    port = p;
    return true;
}

}  // namespace lumoreco::server
