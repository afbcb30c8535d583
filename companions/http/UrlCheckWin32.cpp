// The address rules of the libcurl build, without curl: an absolute address is a scheme (a letter,
// then letters, digits, "+", "-", "."), "://" and the rest; only http and https are contacted,
// in any case; there is no guessing of a missing scheme. Blanks, control bytes and bytes above
// 0x7E are refused, as curl's parser refuses them; WinHttpCrackUrl then judges the rest.
#include <cctype>
#include <string>

#include "HttpRequestMgr.h"
#include "UrlCheck.h"

namespace lumohttp {

namespace {

bool IsSchemeChar(unsigned char c) { return std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.'; }

bool SameLetters(const std::string& text, const char* lower) {
    size_t i = 0;
    for (; lower[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
    }
    return i == text.size();
}

}  // namespace

int CheckUrl(const std::string& url) {
    if (url.empty()) return HTTP_ERROR_BAD_URL;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) return HTTP_ERROR_BAD_URL;
    }
    size_t end = 0;
    if (std::isalpha(static_cast<unsigned char>(url[0])) == 0) return HTTP_ERROR_BAD_URL;
    while (end < url.size() && IsSchemeChar(static_cast<unsigned char>(url[end]))) ++end;
    if (url.compare(end, 3, "://") != 0) return HTTP_ERROR_BAD_URL;
    const std::string scheme = url.substr(0, end);
    return SameLetters(scheme, "http") || SameLetters(scheme, "https") ? HTTP_ERROR_NONE
                                                                       : HTTP_ERROR_BAD_SCHEME;
}

}  // namespace lumohttp
