/*
 * Gathers option settings from the environment and a configuration file and rewrites them as
 * command-line words, so that one CLI11 table checks them all. ConfigFileOf finds the file,
 * ConfigFileWords and EnvironmentWords produce the words through AddWord, and the caller puts them
 * before the real arguments. That order matters: LastWins makes the last value count. The rest are
 * helpers with which the commands build their tables.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>

extern char** environ;

namespace lumoreco::server {

namespace {

constexpr const char* kPrefix = "LUMORECO_";

// CLI11 gives a flag an expected value count of zero; every other option takes at least one.
bool IsFlag(const CLI::Option& option) { return option.get_expected_max() == 0; }

// The options that other places may set: those with a long name, but not help, version or the
// configuration file itself.
std::vector<const CLI::Option*> Settable(const CLI::App& command) {
    std::vector<const CLI::Option*> out;
    for (const CLI::Option* option : command.get_options()) {
        // Positional arguments such as SONG have no long name and so cannot be set from elsewhere.
        if (option->get_lnames().empty()) continue;
        const std::string& name = option->get_lnames().front();
        if (name == "help" || name == "version" || name == "config") continue;
        out.push_back(option);
    }
    return out;
}

// "yes", "1", "true", "on" and their opposites, for a flag set from outside the command line.
int Truth(std::string text) {
    // Gives 1 for true, 0 for false and -1 for anything else. Case does not matter, and an empty
    // text is false.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "1" || text == "true" || text == "yes" || text == "on") return 1;
    if (text == "0" || text == "false" || text == "no" || text == "off" || text.empty()) return 0;
    return -1;
}

// Adds at most one word. A true flag becomes "--name", a false one adds nothing, and an option
// becomes "--name=value" in a single word, so that a value starting with a dash is not read as an
// option.
void AddWord(const CLI::Option& option, const std::string& value, std::vector<std::string>& words) {
    const std::string name = "--" + option.get_lnames().front();
    if (IsFlag(option)) {
        const int truth = Truth(value);
        // Something that is neither goes to the flag as its value, which refuses it by name.
        if (truth < 0) words.push_back(name + "=" + value);
        if (truth > 0) words.push_back(name);
        return;
    }
    words.push_back(name + "=" + value);
}

}  // namespace

std::string EnvironmentName(const std::string& longName) {
    std::string name = kPrefix;
    for (const char c : longName)
        name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

Environment LumorecoEnvironment() {
    Environment env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, kPrefix, std::strlen(kPrefix)) != 0) continue;
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        // The key keeps its prefix, matching what EnvironmentName builds: "LUMORECO_LOG=a=b" is
        // split at the first '=' and gives "a=b".
        env[std::string(*entry, static_cast<size_t>(equals - *entry))] = equals + 1;
    }
    return env;
}

// Goes through the options and not the variables, so a LUMORECO_ variable that fits no option of
// this command is passed over without a message.
std::vector<std::string> EnvironmentWords(const CLI::App& command, const Environment& env) {
    std::vector<std::string> words;
    for (const CLI::Option* option : Settable(command)) {
        const auto it = env.find(EnvironmentName(option->get_lnames().front()));
        if (it != env.end()) AddWord(*option, it->second, words);
    }
    return words;
}

// Stops at the first key that does not fit. Words of earlier keys are already in words by then, so
// a caller must not use them after false.
bool ConfigFileWords(const CLI::App& command, const std::string& file, std::vector<std::string>& words,
                     std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read the configuration file " + file;
        return false;
    }
    std::vector<CLI::ConfigItem> items;
    try {
        items = CLI::ConfigTOML().from_config(in);
    } catch (const CLI::Error& e) {
        error = file + ": " + e.what();
        return false;
    }
    const auto options = Settable(command);
    for (const CLI::ConfigItem& item : items) {
        // The reader marks where sections open and close with items of their own.
        if (item.name == "++" || item.name == "--") continue;
        // Accepts keys at the top or directly in the command's own section; a deeper or foreign
        // section is refused.
        if (!item.parents.empty() && !(item.parents.size() == 1 && item.parents[0] == command.get_name())) {
            error = file + ": section " + item.parents[0] + " is not for " + command.get_name();
            return false;
        }
        const auto option = std::find_if(options.begin(), options.end(), [&](const CLI::Option* o) {
            return o->get_lnames().front() == item.name;
        });
        if (option == options.end()) {
            error = file + ": " + item.name + " is not an option of " + command.get_name();
            return false;
        }
        std::string value;
        for (const std::string& input : item.inputs) value += (value.empty() ? "" : ",") + input;
        AddWord(**option, value, words);
    }
    return true;
}

// Runs on the raw words, because the file has to be found before the parser sees them. The
// environment's name is only the start value; the last --config before "--" replaces it.
std::string ConfigFileOf(const std::vector<std::string>& args, const Environment& env) {
    std::string file;
    if (const auto it = env.find(EnvironmentName("config")); it != env.end()) file = it->second;
    for (size_t k = 0; k < args.size(); ++k) {
        if (args[k] == "--") break;
        if (args[k] == "--config" && k + 1 < args.size()) file = args[k + 1];
        if (args[k].rfind("--config=", 0) == 0) file = args[k].substr(std::strlen("--config="));
    }
    return file;
}

int WrongUse(const std::string& command, const std::string& message) {
    const std::string who = command.empty() ? "lumoreco-server" : "lumoreco-server " + command;
    std::cerr << who << ": " << message << "\ntry '" << who << " --help'\n";
    return 2;
}

// Without this policy CLI11 refuses a repeated option, and a value set both in the file and on the
// command line would be an error.
CLI::Option* LastWins(CLI::Option* option) {
    return option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

std::string HelpWithDefault(const std::string& help, const std::string& defaultText) {
    // Only the first "{}" is replaced; a help text without one is returned as it is.
    const size_t at = help.find("{}");
    if (at == std::string::npos) return help;
    return help.substr(0, at) + defaultText + help.substr(at + 2);
}

CLI::Option* TableFlag(CLI::App* app, const std::string& name, bool& value, const std::string& help) {
    return LastWins(app->add_flag(name, value, help));
}

CLI::Option* CatalogueOption(CLI::App* app, std::string& db) {
    return TableOption(app, "--db", db, "the catalogue: an SQLite file or a postgresql:// URI");
}

}  // namespace lumoreco::server
