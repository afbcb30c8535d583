// The shared library as a player sees it: what it exports, and what it holds right after load.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "LumoRecoSong.h"

namespace {

// The defined dynamic symbols of the library, demangled.
std::vector<std::string> DefinedDynamicSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only --demangle '" + library + "'";
    std::vector<std::string> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // "<address> <type> <name>"; the demangled name may hold blanks of its own.
        const size_t afterAddress = text.find(' ');
        if (afterAddress == std::string::npos || afterAddress + 3 > text.size()) continue;
        symbols.push_back(text.substr(afterAddress + 3));
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST(ExportedInterfaceTest, RightAfterLoadStatisticsAreZero) {
    int fpTime = -1, stat2 = -1, stat3 = -1, answerLength = -1;
    bool sent = true;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, &stat2, &stat3, &answerLength, &sent);
    EXPECT_EQ(fpTime, 0);
    EXPECT_EQ(stat2, 0);
    EXPECT_EQ(stat3, 0);
    EXPECT_EQ(answerLength, 0);
    EXPECT_FALSE(sent);
}

TEST(ExportedInterfaceTest, OnlyMembersOfTheClassAreExported) {
    const auto symbols = DefinedDynamicSymbols(LUMORECO_LIB_DIR "/liblumorecosong.so");
    ASSERT_FALSE(symbols.empty());
    bool sawRecoSongs2 = false;
    for (const std::string& symbol : symbols) {
        EXPECT_EQ(symbol.rfind("VQ_CRecoSong::", 0), 0u) << "exported: " << symbol;
        if (symbol.rfind("VQ_CRecoSong::RecoSongs2(", 0) == 0) sawRecoSongs2 = true;
    }
    EXPECT_TRUE(sawRecoSongs2);
}

}  // namespace
