// The sorting of a command line's words that both tools share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/CommandLineWords.h"

namespace lumoreco::toolkit {
namespace {

const OptionTable kTable = {{"--db", "--batch"}, {"--json", "--help"}, {{"-h", "--help"}}};

// The options as "name=value" or "name", then "|", then the operands.
std::string Sorted(const std::vector<std::string>& args) {
    CommandLineWords words;
    WordError error;
    if (!SplitCommandLine(args, kTable, words, error)) {
        return "error " + std::to_string(error.kind) + " " + error.word;
    }
    std::string text;
    for (const OptionWord& o : words.options) text += o.name + (o.value ? "=" + *o.value : "") + " ";
    text += "|";
    for (const std::string& operand : words.operands) text += " " + operand;
    return text;
}

TEST(CommandLineWords, SortsOptionsAndOperandsLikeEveryTool) {
    const struct {
        std::vector<std::string> args;
        std::string sorted;
    } cases[] = {
        {{"--db", "a.db", "x", "y"}, "--db=a.db | x y"},
        {{"--db=a.db", "x"}, "--db=a.db | x"},
        {{"x", "--json", "y", "-h"}, "--json --help | x y"},
        {{"--db", "a", "--db=b"}, "--db=a --db=b |"},  // repeats in order: the tool takes the last
        {{"--db="}, "--db= |"},                        // an empty value, not the next word
        {{"--db=", "x"}, "--db= | x"},
        {{"--batch", "-5"}, "--batch=-5 |"},             // a negative number is a value
        {{"-", "--", "--json", "-x"}, "| - --json -x"},  // "-" is an operand; "--" ends the options
        {{"--db", "--json"}, "--db=--json |"},           // the next word is the value, whatever it is
        {{"--bogus", "x"}, "error 0 --bogus"},
        {{"-x"}, "error 0 -x"},
        {{"x", "--db"}, "error 1 --db"},
        {{"--json=yes"}, "error 2 --json"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(Sorted(c.args), c.sorted) << joined;
    }
}

}  // namespace
}  // namespace lumoreco::toolkit
