#include "toolkit/CommandLineWords.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace lumoreco::toolkit {

namespace {

// The long name of every option, by the CLI11 option that stands for it.
struct Registered {
    std::map<const CLI::Option*, std::string> names;
    std::map<const CLI::Option*, bool> takesValue;
};

std::string Names(const std::string& name, const OptionTable& table) {
    std::string names = name;
    for (const auto& [alias, target] : table.aliases) {
        if (target == name) names += "," + alias;
    }
    return names;
}

}  // namespace

bool SplitCommandLine(const std::vector<std::string>& args, const OptionTable& table, CommandLineWords& words,
                      WordError& error) {
    CLI::App app;
    app.set_help_flag();  // help is the tool's own option with the tool's own text
    app.allow_extras();   // unknown options are reported below, by name
    app.positionals_at_end(false);
    Registered registered;
    for (const std::string& name : table.withValue) {
        CLI::Option* option = app.add_option(Names(name, table));
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->expected(1);
        registered.names[option] = name;
        registered.takesValue[option] = true;
    }
    for (const std::string& name : table.flags) {
        CLI::Option* option = app.add_flag(Names(name, table));
        registered.names[option] = name;
        registered.takesValue[option] = false;
    }
    std::vector<std::string> operands;
    app.add_option("operands", operands);

    // "--db=" gives the empty value; CLI11 would take the next word for it instead.
    std::vector<std::string> given;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (arg == "--") optionsEnded = true;
        if (!optionsEnded && arg.size() > 3 && arg.compare(0, 2, "--") == 0 && arg.back() == '=' &&
            std::find(table.withValue.begin(), table.withValue.end(), arg.substr(0, arg.size() - 1)) !=
                table.withValue.end()) {
            given.push_back(arg.substr(0, arg.size() - 1));
            given.emplace_back();
        } else {
            given.push_back(arg);
        }
    }

    // CLI11 takes the words last to first.
    std::vector<std::string> reversed(given.rbegin(), given.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ArgumentMismatch& e) {
        // "--db: 1 required TEXT missing": the option's names come first.
        const std::string what = e.what();
        const std::string first = what.substr(0, std::min(what.find(':'), what.find(',')));
        error.kind = WordError::kMissingValue;
        error.word = table.aliases.count(first) != 0 ? table.aliases.at(first) : first;
        return false;
    } catch (const CLI::ParseError& e) {
        error.kind = WordError::kUnknownOption;
        error.word = e.what();
        return false;
    }
    // What CLI11 left: unknown options, and "--" with the words behind it, which are operands.
    optionsEnded = false;
    for (const std::string& extra : app.remaining()) {
        if (!optionsEnded && extra == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && extra.size() > 1 && extra[0] == '-') {
            error.kind = WordError::kUnknownOption;
            error.word = extra;
            return false;
        }
        operands.push_back(extra);
    }

    // Each option's results, in the order its occurrences came.
    std::map<const CLI::Option*, size_t> taken;
    words.options.clear();
    for (const CLI::Option* option : app.parse_order()) {
        const auto found = registered.names.find(option);
        if (found == registered.names.end()) continue;
        const size_t k = taken[option]++;
        const std::vector<std::string>& results = option->results();
        OptionWord word;
        word.name = found->second;
        if (registered.takesValue[option]) {
            word.value = k < results.size() ? results[k] : std::string();
        } else if (k < results.size() && results[k] != "true") {
            // "--json=yes": a flag takes no value.
            error.kind = WordError::kUnexpectedValue;
            error.word = found->second;
            return false;
        }
        words.options.push_back(std::move(word));
    }
    words.operands = std::move(operands);
    return true;
}

}  // namespace lumoreco::toolkit
