#include "cli/Arguments.h"

#include <cerrno>
#include <cstdlib>

namespace lumoreco::server {

std::optional<std::string> ParsedArguments::Option(const std::string& name) const {
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                    const std::set<std::string>& flagOptions, ParsedArguments& out, std::string& error) {
    bool optionsEnded = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.operands.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            out.flags.insert("--help");
        } else if (flagOptions.count(a) != 0) {
            out.flags.insert(a);
        } else if (valueOptions.count(a) != 0) {
            if (k + 1 == args.size()) {
                error = "option " + a + " needs a value";
                return false;
            }
            out.options[a] = args[++k];
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

bool ParseCount(const std::string& text, long long min, long long max, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    value = v;
    return true;
}

bool ParseRate(const std::string& text, double min, double max, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(v >= min && v <= max)) return false;
    value = v;
    return true;
}

bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    long long p = 0;
    if (!ParseCount(text.substr(colon + 1), 0, 65535, p)) return false;
    host = text.substr(0, colon);
    port = static_cast<int>(p);
    return true;
}

}  // namespace lumoreco::server
