// The addresses the request manager is willing to contact.
#ifndef LUMORECO_COMPANIONS_URL_CHECK_H
#define LUMORECO_COMPANIONS_URL_CHECK_H

#include <string>

namespace lumohttp {

// HTTP_ERROR_NONE for an absolute http or https URL; HTTP_ERROR_BAD_SCHEME for a well-formed URL
// of another scheme; HTTP_ERROR_BAD_URL for anything curl cannot parse (including a text with a
// zero byte, which curl would silently cut). No scheme is guessed.
int CheckUrl(const std::string& url);

}  // namespace lumohttp

#endif
