#include <gtest/gtest.h>

#include <sstream>

#include "service/RequestLog.h"

namespace lumoreco::server {
namespace {

// Whatever a client puts in its method, path or body, its request is one log line of the usual
// fields, and no byte of it is a control character.
TEST(RequestLog, ClientTextCannotForgeOrControlTheLog) {
    RequestRecord r;
    r.remote = "192.0.2.1";
    r.method = "PO\rST";
    r.path = "/x 200 0.1ms\n2026-01-01T00:00:00Z 10.0.0.1 POST / 200\x1b]0;title\x07\\";
    r.status = 400;
    r.note =
        "bad body \x9b"
        "2J near \"\x01\"";
    std::ostringstream out;
    RequestLog log(out);
    log.Write(r);
    const std::string line = out.str();
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    for (const char c : line.substr(0, line.size() - 1)) {
        const auto b = static_cast<unsigned char>(c);
        EXPECT_TRUE(b >= 0x20 && b < 0x7f) << line;
    }
    const std::string text = FormatRequestRecord(r);
    EXPECT_EQ(text.substr(0, text.find(" 400 ")),
              "192.0.2.1 PO\\x0dST /x\\x20200\\x200.1ms\\x0a2026-01-01T00:00:00Z\\x2010.0.0.1\\x20POST\\x20/"
              "\\x20200\\x1b]0;title\\x07\\x5c");
    EXPECT_NE(text.find("(bad body \\x9b2J near \"\\x01\")"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumoreco::server
