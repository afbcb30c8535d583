#include <gtest/gtest.h>

#include "Options.h"

namespace lumoreco::cli {
namespace {

TEST(OptionParser, ReadsEveryOptionInBothSpellingsAndAnyPosition) {
    ParseResult r = ParseCommandLine({"identify", "song.mp3", "--server=http://h:1/", "--info", "a,b,c",
                                      "--batch", "7", "--json", "--with-fingerprint", "-v", "--write-tags",
                                      "--dry-run", "--store", "s.db", "folder"});
    ASSERT_TRUE(r.ok) << r.error;
    const Options& o = r.options;
    EXPECT_EQ(o.command, Command::kIdentify);
    EXPECT_EQ(o.server, "http://h:1/");
    EXPECT_EQ(o.info, (std::array<std::string, 3>{"a", "b", "c"}));
    EXPECT_EQ(o.batchSize, 7);
    EXPECT_TRUE(o.json && o.withFingerprint && o.verbose && o.writeTags && o.dryRun);
    EXPECT_EQ(o.storePath, "s.db");
    EXPECT_EQ(o.paths, (std::vector<std::string>{"song.mp3", "folder"}));
}

TEST(OptionParser, DefaultsAndPathsThatLookLikeOptions) {
    ParseResult r = ParseCommandLine({"recheck", "--engine", "--", "--json", "-"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.command, Command::kRecheck);
    EXPECT_TRUE(r.options.forceEngine);
    EXPECT_FALSE(r.options.json);
    EXPECT_EQ(r.options.batchSize, 100);
    EXPECT_EQ(r.options.info, (std::array<std::string, 3>{"lumoreco", "0.1.0", "cli"}));
    EXPECT_EQ(r.options.paths, (std::vector<std::string>{"--json", "-"}));
}

TEST(OptionParser, InfoWithFewerTextsLeavesTheRestEmpty) {
    ParseResult r = ParseCommandLine({"identify", "--info", "only", "p"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.info, (std::array<std::string, 3>{"only", "", ""}));
    r = ParseCommandLine({"identify", "--info", ",,", "p"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.info, (std::array<std::string, 3>{"", "", ""}));
}

TEST(OptionParser, HelpNeedsNoPaths) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"help", "identify"}, {"identify", "--help"}, {"recheck", "-h"}}) {
        ParseResult r = ParseCommandLine(args);
        EXPECT_TRUE(r.ok && r.options.help) << args.back();
    }
    EXPECT_EQ(ParseCommandLine({"help", "recheck"}).options.command, Command::kRecheck);
}

TEST(OptionParser, RejectsWrongCommandLinesWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* errorMentions;
    };
    const Case cases[] = {
        {{}, "no command"},
        {{"identfy", "p"}, "unknown command"},
        {{"--json", "identify", "p"}, "before the command"},
        {{"identify", "--colour", "p"}, "unknown option"},
        {{"identify"}, "no PATH"},
        {{"identify", "p", "--server"}, "needs a value"},
        {{"identify", "p", "--server="}, "needs an address"},
        {{"identify", "p", "--json=yes"}, "takes no value"},
        {{"identify", "p", "--batch", "0"}, "--batch"},
        {{"identify", "p", "--batch", "10001"}, "--batch"},
        {{"identify", "p", "--batch", "12x"}, "--batch"},
        {{"identify", "p", "--batch", "99999999999999999999"}, "--batch"},
        {{"identify", "p", "--engine"}, "does not apply to identify"},
        {{"recheck", "p", "--batch", "5"}, "does not apply to recheck"},
        {{"identify", "p", "--info", "a,b,c,d"}, "at most three"},
        {{"identify", "p", "--dry-run"}, "--write-tags"},
        {{"identify", "p", "--with-fingerprint"}, "--json"},
    };
    for (const Case& c : cases) {
        ParseResult r = ParseCommandLine(c.args);
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_FALSE(r.ok) << joined;
        EXPECT_NE(r.error.find(c.errorMentions), std::string::npos) << joined << "-> " << r.error;
    }
}

}  // namespace
}  // namespace lumoreco::cli
