// The command line of one command: options with values ("--db FILE"), flags ("--help") and the
// remaining operands, in order.
#ifndef LUMORECO_SERVER_CLI_ARGUMENTS_H
#define LUMORECO_SERVER_CLI_ARGUMENTS_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumoreco::server {

struct ParsedArguments {
    std::map<std::string, std::string> options;
    std::set<std::string> flags;
    std::vector<std::string> operands;

    bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
    std::optional<std::string> Option(const std::string& name) const;
};

// valueOptions and flagOptions name the accepted "--x" words; "--x VALUE" and "--x=VALUE" alike,
// "--" ends the options, "-h" is "--help", the last of a repeated option counts. false with a
// message for an unknown option, a missing value or a value given to a flag.
bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                    const std::set<std::string>& flagOptions, ParsedArguments& out, std::string& error);

// Whole numbers and rates from option values; false when the text is not one in [min, max].
bool ParseCount(const std::string& text, long long min, long long max, long long& value);
bool ParseRate(const std::string& text, double min, double max, double& value);

// "HOST:PORT"; PORT 0 lets the system choose.
bool ParseListenAddress(const std::string& text, std::string& host, int& port);

}  // namespace lumoreco::server

#endif
