// The words of a command line sorted into options and operands, the same way for both tools
// (CLI11 underneath): "--name value" and "--name=value" alike, "--" ends the options, a lone "-"
// is an operand. What the options mean, and every message, stay with the tool.
#ifndef LUMORECO_TOOLKIT_COMMAND_LINE_WORDS_H
#define LUMORECO_TOOLKIT_COMMAND_LINE_WORDS_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumoreco::toolkit {

struct OptionTable {
    std::vector<std::string> withValue;          // "--db" takes one value
    std::vector<std::string> flags;              // "--json" takes none
    std::map<std::string, std::string> aliases;  // "-h" -> "--help": the alias is reported by its long name
};

struct OptionWord {
    std::string name;                  // the long name
    std::optional<std::string> value;  // for options that take one
};

struct CommandLineWords {
    std::vector<OptionWord> options;  // in command-line order, repeats included
    std::vector<std::string> operands;
};

struct WordError {
    enum Kind { kUnknownOption, kMissingValue, kUnexpectedValue } kind = kUnknownOption;
    std::string word;  // the option as written (kUnknownOption) or its long name
};

// false with the first fault in error.
bool SplitCommandLine(const std::vector<std::string>& args, const OptionTable& table, CommandLineWords& words,
                      WordError& error);

}  // namespace lumoreco::toolkit

#endif
