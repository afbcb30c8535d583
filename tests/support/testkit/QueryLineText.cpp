/*
 * Builds query lines as text whose tabs, commas and line ends are already percent-escaped. A line
 * is a kind digit, the prefix, the meta and sig fields, for kind 1 the fp words, and the line end.
 * The overloads that take bare signatures fill in a typical file and call the full ones.
 */
#include "testkit/QueryLineText.h"

#include <cstdio>

namespace lumoreco::testkit {

namespace {

std::string Hex(uint32_t v) {
    char text[16];
    // Lower case without leading zeros: 255 gives "ff" and 0 gives "0".
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// The texts go in as given, with no escaping here. Signatures 10 and 255 give "%09sig=a%2Cff".
std::string MetaAndSig(const LineFacts& f) {
    return "%09meta=" + f.title + "|" + f.artist + "|" + f.album + "|" + std::to_string(f.valueA) + "|" +
           std::to_string(f.valueB) + "|" + std::to_string(f.size) + "|" + f.year + "|" + f.name +
           "%09sig=" + Hex(f.sig1) + "%2C" + Hex(f.sig2);
}

// The year stays empty, so its place shows as two bars: "4000000||song.mp3".
LineFacts TypicalFile(uint32_t sig1, uint32_t sig2, const std::string& title, const std::string& name) {
    LineFacts f;
    f.title = title;
    f.artist = "Band";
    f.album = "Disc";
    f.valueA = 240;
    f.valueB = 192;
    f.size = 4000000;
    f.name = name;
    f.sig1 = sig1;
    f.sig2 = sig2;
    return f;
}

}  // namespace

std::string SignatureLine(const std::string& prefix, const LineFacts& f) {
    return "0" + prefix + MetaAndSig(f) + "%0D%0A";
}

std::string FingerprintLine(const std::string& prefix, const LineFacts& f, const std::vector<uint32_t>& fp) {
    std::string list;
    // The words {1, 16} give "1%2C10"; an empty vector leaves nothing after "fp=".
    for (size_t i = 0; i < fp.size(); ++i) list += (i == 0 ? "" : "%2C") + Hex(fp[i]);
    return "1" + prefix + MetaAndSig(f) + "%09fp=" + list + "%0D%0A";
}

std::string SignatureLine(uint32_t sig1, uint32_t sig2, const std::string& title) {
    return SignatureLine("p,q,r", TypicalFile(sig1, sig2, title, "song.mp3"));
}

std::string FingerprintLine(uint32_t sig1, uint32_t sig2, const std::vector<uint32_t>& words, size_t count) {
    // Exactly count words are sent: {7, 8} with count 4 becomes 7, 8, 0, 0, and with count 1 just
    // 7.
    std::vector<uint32_t> sent(count, 0);
    for (size_t k = 0; k < count && k < words.size(); ++k) sent[k] = words[k];
    return FingerprintLine("p,q,r", TypicalFile(sig1, sig2, "T", "song.ogg"), sent);
}

}  // namespace lumoreco::testkit
