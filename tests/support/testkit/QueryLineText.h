// Query lines written the way the recognition library writes them, by code of their own: tests
// use them as the oracle for the library's lines and as input for the server.
#ifndef LUMORECO_TESTKIT_QUERY_LINE_TEXT_H
#define LUMORECO_TESTKIT_QUERY_LINE_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumoreco::testkit {

// One file as a query line describes it.
struct LineFacts {
    std::string title, artist, album;
    int valueA = 0;  // the tags' second integer
    int valueB = 0;  // the bit rate
    long size = 0;
    std::string year;  // the server's text, echoed back
    std::string name;
    uint32_t sig1 = 0, sig2 = 0;
};

// The kind-0 and kind-1 lines, line end included.
std::string SignatureLine(const std::string& prefix, const LineFacts& f);
std::string FingerprintLine(const std::string& prefix, const LineFacts& f, const std::vector<uint32_t>& fp);

// A typical client's lines for the server's tests: prefix "p,q,r", a 4 MB MP3 (or Ogg) of 240 s
// at 192 kbit/s by "Band" on "Disc". A fingerprint line holds count words (the client sends 256),
// padded with zero words.
std::string SignatureLine(uint32_t sig1, uint32_t sig2, const std::string& title = "T");
std::string FingerprintLine(uint32_t sig1, uint32_t sig2, const std::vector<uint32_t>& words,
                            size_t count = 256);

}  // namespace lumoreco::testkit

#endif
