// The shared library as a player sees it: what it exports, and what it holds right after load.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "LumoRecoSong.h"
#include "testkit/ChildProcess.h"

namespace {

// The defined dynamic symbols of the library, demangled.
std::vector<std::string> DefinedDynamicSymbols(const std::string& library) {
    const lumoreco::testkit::ChildResult nm =
        lumoreco::testkit::RunChild({"nm", "-D", "--defined-only", "--demangle", library});
    std::vector<std::string> symbols;
    std::istringstream lines(nm.out);
    for (std::string text; std::getline(lines, text);) {
        while (!text.empty() && text.back() == '\r') text.pop_back();
        // "<address> <type> <name>"; the demangled name may hold blanks of its own.
        const size_t afterAddress = text.find(' ');
        if (afterAddress == std::string::npos || afterAddress + 3 > text.size()) continue;
        symbols.push_back(text.substr(afterAddress + 3));
    }
    EXPECT_EQ(nm.exitCode, 0) << "nm " << library << ": " << nm.err;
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
