/*
 * Turns a command's words into options, flags and operands, and option texts into numbers.
 * ParseArguments leaves the splitting to the shared SplitCommandLine and puts its faults into
 * words; the number parsers accept a whole text or nothing. Parsed values are written only on
 * success, so a caller's defaults survive a refusal.
 */
#include "cli/Arguments.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/CommandLineWords.h"

namespace lumoreco::server {

std::optional<std::string> ParsedArguments::Option(const std::string& name) const {
    // An option that was not given yields nullopt, which differs from one given an empty value.
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
}

bool ParseArguments(const std::vector<std::string>& args, const std::set<std::string>& valueOptions,
                    const std::set<std::string>& flagOptions, ParsedArguments& out, std::string& error) {
    common::OptionTable table;
    table.withValue.assign(valueOptions.begin(), valueOptions.end());
    table.flags.assign(flagOptions.begin(), flagOptions.end());
    // Added here so that a command accepts --help without listing it.
    table.flags.push_back("--help");
    table.aliases["-h"] = "--help";
    common::CommandLineWords words;
    common::WordError fault;
    if (!common::SplitCommandLine(args, table, words, fault)) {
        switch (fault.kind) {
            case common::WordError::kUnknownOption:
                error = "unknown option " + fault.word;
                break;
            case common::WordError::kMissingValue:
                error = "option " + fault.word + " needs a value";
                break;
            case common::WordError::kUnexpectedValue:
                error = "option " + fault.word + " takes no value";
                break;
        }
        return false;
    }
    // Assignment lets a later value replace an earlier one. out is not cleared first, so entries
    // it already holds stay.
    for (const common::OptionWord& word : words.options) {
        if (word.value)
            out.options[word.name] = *word.value;
        else
            out.flags.insert(word.name);
    }
    out.operands = std::move(words.operands);
    return true;
}

bool ParseCount(const std::string& text, long long min, long long max, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and never resets it, so an old error would otherwise
    // refuse a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    value = v;
    return true;
}

bool ParseRate(const std::string& text, double min, double max, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Written as a negated range test so that "nan", which strtod accepts, fails too: every
    // comparison with NaN is false.
    if (*end != '\0' || !(v >= min && v <= max)) return false;
    value = v;
    return true;
}

bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    long long p = 0;
    if (!ParseCount(text.substr(colon + 1), 0, 65535, p)) return false;
    host = text.substr(0, colon);
    port = static_cast<int>(p);
    return true;
}

}  // namespace lumoreco::server
