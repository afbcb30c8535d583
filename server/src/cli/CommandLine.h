// The command line of lumoreco-server on CLI11: one subcommand per command, each with its own
// table of options, and what an operator may set elsewhere.
//
// Every option with a long name may also come from the environment, as LUMORECO_ and the name in
// capitals with '_' for '-' (--max-body: LUMORECO_MAX_BODY), and, for a command that has one, from
// a configuration file (--config FILE or LUMORECO_CONFIG; TOML or INI: "max-body = 65536", a flag
// as "full-check = true", a list as "trusted-proxy = [\"10.0.0.0/8\", \"::1\"]", keys at the top or
// in a section named after the command). The command line wins over the environment, which wins
// over the file. Both are turned into option words put before the command line's own, every
// option keeping its last value, so that all three are checked by the same table.
#ifndef LUMORECO_SERVER_CLI_COMMAND_LINE_H
#define LUMORECO_SERVER_CLI_COMMAND_LINE_H

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace lumoreco::server {

// The variable that stands for the option named longName ("max-body", without dashes).
std::string EnvironmentName(const std::string& longName);

using Environment = std::map<std::string, std::string>;
// The process's LUMORECO_ variables.
Environment LumorecoEnvironment();

// The option words that the configuration file's keys stand for, for the options of command; false
// with a message for a file that cannot be read or a key that names no option. section is the
// command's name.
bool ConfigFileWords(const CLI::App& command, const std::string& file, std::vector<std::string>& words,
                     std::string& error);
// The option words of the environment's variables for the options of command.
std::vector<std::string> EnvironmentWords(const CLI::App& command, const Environment& env);

// The configuration file named on the command line (--config FILE, --config=FILE) or by
// LUMORECO_CONFIG; empty: none.
std::string ConfigFileOf(const std::vector<std::string>& args, const Environment& env);

// A command of the program: its subcommand, with its options bound, and what runs it once parsed.
struct ServerCommand {
    CLI::App* app = nullptr;
    bool takesConfig = false;  // has --config
    std::function<int()> run;
    // Told, before run, the long name of every option that the command line or the environment
    // set (for what a later re-read of the file may change); may be empty.
    std::function<void(const std::string&)> noteFixed;
};

// A wrong command line: one line that says what is wrong, one that says where help is; returns
// the exit code 2. command: "serve", or empty for the program's own words.
int WrongUse(const std::string& command, const std::string& message);

// Options of one command keep the last of their values, so that the command line's, which come
// last, win over the environment's and the file's.
CLI::Option* LastWins(CLI::Option* option);

// The value an option starts with, as its help shows it: a number or a text; empty for others.
template <typename T>
std::string DefaultText(const T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
        std::ostringstream text;
        text << value;
        return text.str();
    } else if constexpr (std::is_convertible_v<T, std::string>) {
        return value;
    } else {
        return {};
    }
}

// help with "{}" replaced by defaultText.
std::string HelpWithDefault(const std::string& help, const std::string& defaultText);

// A row of a command's option table: the option keeps the last of its values (LastWins), and "{}"
// in its help stands for the value the option starts with, so that each default is written
// once, where the value is given it.
template <typename T>
CLI::Option* TableOption(CLI::App* app, const std::string& name, T& value, const std::string& help) {
    return LastWins(app->add_option(name, value, HelpWithDefault(help, DefaultText(value))));
}
CLI::Option* TableFlag(CLI::App* app, const std::string& name, bool& value, const std::string& help);

// --db, the catalogue every command but partitions reads.
CLI::Option* CatalogueOption(CLI::App* app, std::string& db);

}  // namespace lumoreco::server

#endif
