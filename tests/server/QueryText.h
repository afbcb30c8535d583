// Query lines written the way the recognition library writes them.
#ifndef LUMORECO_TESTS_SERVER_QUERY_TEXT_H
#define LUMORECO_TESTS_SERVER_QUERY_TEXT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumoreco::server::test {

inline std::string SignatureLine(uint32_t sig1, uint32_t sig2, const std::string& title = "T") {
    // snprintf cuts the text at 1023 characters, and the signatures come last, so an overlong
    // title would push them out.
    char line[1024];
    // Each %% prints one percent sign, so tabs, the comma and the line end stay URL-escaped: 0x101
    // and 0x201 end the line as %09sig=101%2C201%0D%0A. The title goes in unescaped.
    std::snprintf(line, sizeof line, "0%s%%09meta=%s|%s|%s|%d|%d|%ld|%s|%s%%09sig=%x%%2C%x%%0D%%0A", "p,q,r",
                  title.c_str(), "Band", "Disc", 240, 192, 4000000L, "", "song.mp3", sig1, sig2);
    return line;
}

// A fingerprint line of count words (the client sends 256), padded with zero words.
inline std::string FingerprintLine(uint32_t sig1, uint32_t sig2, const std::vector<uint32_t>& words,
                                   size_t count = 256) {
    // 256 words of eight digits with their three-character separators make 2813 characters, so the
    // list is a growing string and only the head has a fixed buffer.
    std::string list;
    for (size_t k = 0; k < count; ++k) {
        char word[16];
        // Words beyond count are left out, so a longer list needs its own size as count.
        std::snprintf(word, sizeof word, "%x", k < words.size() ? words[k] : 0u);
        if (k > 0) list += "%2C";
        list += word;
    }
    char head[512];
    std::snprintf(head, sizeof head, "1%s%%09meta=%s|%s|%s|%d|%d|%ld|%s|%s%%09sig=%x%%2C%x%%09fp=", "p,q,r", "T",
                  "Band", "Disc", 240, 192, 4000000L, "", "song.ogg", sig1, sig2);
    return head + list + "%0D%0A";
}

// The answer's lines, without their line feeds.
inline std::vector<std::string> AnswerLines(const std::string& answer) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = answer.find('\n'); at != std::string::npos; at = answer.find('\n', start)) {
        lines.push_back(answer.substr(start, at - start));
        start = at + 1;
    }
    // A last line without a line feed still counts, while a closing line feed adds no empty line.
    if (start < answer.size()) lines.push_back(answer.substr(start));
    return lines;
}

}  // namespace lumoreco::server::test

#endif
