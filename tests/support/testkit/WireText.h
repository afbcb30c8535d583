// The wire's text as a scripted server sees it: the request body decoded into plain text and cut
// into query lines, and a plain answer encoded for the response.
#ifndef LUMORECO_TESTKIT_WIRE_TEXT_H
#define LUMORECO_TESTKIT_WIRE_TEXT_H

#include <string>
#include <vector>

namespace lumoreco::testkit {

// The plain text of an encoded body; "" when it does not decode.
std::string DecodeWireText(const std::string& wire);

// The encoded form of a plain answer, as the server writes it.
std::string EncodeWireText(const std::string& plain);

// The query lines of a decoded body, each without its escaped line end.
std::vector<std::string> QueryLinesOf(const std::string& plainBody);

}  // namespace lumoreco::testkit

#endif
