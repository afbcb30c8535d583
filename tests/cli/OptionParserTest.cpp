/*
 * Checks ParseCommandLine, which turns the arguments after the program name into a ParseResult: ok
 * with options, or not ok with a one-line error. The command comes first and decides which options
 * apply; options and paths may then mix until `--`. A value left off the command line comes from
 * its environment variable if it has one, else from a default. Version and help requests carry
 * their printable text in the result.
 */
#include <gtest/gtest.h>

#include "Options.h"
#include "testkit/Environment.h"

namespace lumoreco::cli {
namespace {

// Values are given both joined, as in `--server=`, and as the next argument, as in `--batch 7`.
// Paths at either end keep their order.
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
    // After `--` everything is a path, so `--json` lands in paths and leaves the json option
    // false.
    ParseResult r = ParseCommandLine({"recheck", "--engine", "--", "--json", "-"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.command, Command::kRecheck);
    EXPECT_TRUE(r.options.forceEngine);
    EXPECT_FALSE(r.options.json);
    // Needs LUMORECO_BATCH to be unset, since the variable would replace the default of 100.
    EXPECT_EQ(r.options.batchSize, 100);
    EXPECT_EQ(r.options.info, (std::array<std::string, 3>{"lumoreco", "0.1.0", "cli"}));
    EXPECT_EQ(r.options.paths, (std::vector<std::string>{"--json", "-"}));
}

// For this command long names work with one dash as well as two, so `-raw` is one option and not a
// run of single letters. The second `-raw` follows `--` and is therefore a path.
TEST(OptionParser, FingerprintTakesFpcalcSpellings) {
    ParseResult r = ParseCommandLine({"fingerprint", "-json", "-raw", "a.mp3", "--", "-raw"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.command, Command::kFingerprint);
    EXPECT_EQ(r.options.format, FingerprintFormat::kJson);
    EXPECT_TRUE(r.options.raw);
    EXPECT_EQ(r.options.paths, (std::vector<std::string>{"a.mp3", "-raw"}));
    r = ParseCommandLine({"fingerprint", "--plain", "--jobs=3", "a.mp3"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.format, FingerprintFormat::kPlain);
    EXPECT_EQ(r.options.jobs, 3);
}

// An option left off the command line comes from its variable; the command line wins.
TEST(OptionParser, VariablesStandInForMissingOptions) {
    testkit::ScopedVariable server("LUMORECO_SERVER", "http://from-env:1/");
    testkit::ScopedVariable batch("LUMORECO_BATCH", "17");
    ParseResult r = ParseCommandLine({"identify", "p"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.server, "http://from-env:1/");
    EXPECT_EQ(r.options.batchSize, 17);
    r = ParseCommandLine({"identify", "--batch", "3", "--server", "h:2", "p"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.server, "h:2");
    EXPECT_EQ(r.options.batchSize, 3);
    // A bad value in the variable fails the parse, as it does on the command line, instead of
    // falling back to 100.
    testkit::ScopedVariable wrong("LUMORECO_BATCH", "0");
    EXPECT_FALSE(ParseCommandLine({"identify", "p"}).ok);
}

TEST(OptionParser, VersionAndHelpCarryTheirText) {
    ParseResult v = ParseCommandLine({"--version"});
    ASSERT_TRUE(v.ok && v.options.version);
    // LUMORECO_VERSION must be a string literal, because it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(v.text, "lumoreco " LUMORECO_VERSION "\n");
    ParseResult h = ParseCommandLine({"help", "fingerprint"});
    ASSERT_TRUE(h.ok && h.options.help);
    EXPECT_NE(h.text.find("Usage: lumoreco fingerprint"), std::string::npos) << h.text;
    EXPECT_NE(h.text.find("-raw"), std::string::npos);
    EXPECT_NE(ParseCommandLine({"--help"}).text.find("fingerprint"), std::string::npos);
}

// Commas split the value, so `,,` is three empty texts. Giving the option replaces the defaults as
// a whole: after `only`, the default "0.1.0" and "cli" do not remain.
TEST(OptionParser, InfoWithFewerTextsLeavesTheRestEmpty) {
    ParseResult r = ParseCommandLine({"identify", "--info", "only", "p"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.info, (std::array<std::string, 3>{"only", "", ""}));
    r = ParseCommandLine({"identify", "--info", ",,", "p"});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.options.info, (std::array<std::string, 3>{"", "", ""}));
}

// Help may lead, stand as a command with or without a topic, or follow a command. It is settled
// before the check for a missing PATH, which would otherwise reject `identify --help`.
TEST(OptionParser, HelpNeedsNoPaths) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"help"}, {"help", "identify"}, {"identify", "--help"}, {"recheck", "-h"}}) {
        ParseResult r = ParseCommandLine(args);
        EXPECT_TRUE(r.ok && r.options.help) << args.back();
    }
    // The topic of `help` is stored as the command.
    EXPECT_EQ(ParseCommandLine({"help", "recheck"}).options.command, Command::kRecheck);
}

// Each row pairs a wrong command line with a piece of text its error must contain, so a rejection
// for some other reason fails the test too.
TEST(OptionParser, RejectsWrongCommandLinesWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* errorMentions;
    };
    // For `--batch`, 0 and 10001 are out of range, 12x has trailing text, and the twenty-digit
    // number does not fit in 64 bits. Two output formats exclude each other, and the error names
    // the option with two dashes even when it was typed with one. `--dry-run` is refused without
    // `--write-tags`, and `--with-fingerprint` without `--json`.
    const Case cases[] = {
        {{}, "no command"},
        {{"identfy", "p"}, "unknown command"},
        {{"--json", "identify", "p"}, "before the command"},
        {{"identify", "p", "--colour"}, "try lumoreco identify --help"},
        {{"identify", "--colour", "p"}, "unknown option"},
        {{"identify"}, "PATH"},
        {{"identify", "p", "--server"}, "--server"},
        {{"identify", "p", "--json=maybe"}, "--json"},
        {{"fingerprint", "-json", "-plain", "p"}, "--plain"},
        {{"fingerprint", "--jobs", "0", "p"}, "--jobs"},
        {{"identify", "p", "--batch", "0"}, "--batch"},
        {{"identify", "p", "--batch", "10001"}, "--batch"},
        {{"identify", "p", "--batch", "12x"}, "--batch"},
        {{"identify", "p", "--batch", "99999999999999999999"}, "--batch"},
        {{"identify", "p", "--engine"}, "does not apply to identify"},
        {{"fingerprint", "p", "--server", "x"}, "does not apply to fingerprint"},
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
        // The program's error output is expected to be exactly one line, so the message itself may
        // hold no line break.
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << "one line: " << r.error;
    }
}

}  // namespace
}  // namespace lumoreco::cli
