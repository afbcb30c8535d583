/*
 * Turns the words of the command line into one call of a command and hands back its exit code. The
 * commands are first defined on a single CLI11 application, then the first word picks one, and its
 * settings from several sources are merged into one list of words. CLI11 parses that list in one
 * pass, and the chosen command runs only after the parse has succeeded. Words that do not parse
 * are reworded by Explain and reported through WrongUse.
 */
#include <iostream>

#include "cli/ServerCommands.h"

#ifndef LUMORECO_VERSION
#error "the build gives the program's version"
#endif

namespace lumoreco::server {

namespace {

const char* const kProgramFooter =
    "lumoreco-server COMMAND --help shows the options of a command. Options take their value as\n"
    "--name VALUE or --name=VALUE, or from LUMORECO_NAME in the environment (--db: LUMORECO_DB).\n"
    "\n"
    "Exit codes: 0 done, 1 catalogue or listen error, 2 wrong command line, 3 some files skipped\n";

// A null command gives an empty name, for errors found before a command is known. The call needs
// its server:: because this overload hides the outer one.
int WrongUse(const CLI::App* command, const std::string& message) {
    return server::WrongUse(command != nullptr ? command->get_name() : "", message);
}

// CLI11's words for an option it does not know, in the words of the rest of the program.
std::string Explain(const CLI::ParseError& e, const CLI::App& program, const CLI::App* command) {
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // "--db: 1 required TEXT missing": the option's names come first.
        const std::string what = e.what();
        // The example gives "option --db needs a value". Without a colon the whole text is kept.
        return "option " + what.substr(0, what.find(':')) + " needs a value";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const auto extras = (command != nullptr ? command : &program)->remaining();
        for (const std::string& word : extras) {
            // An option-like word is reported before a plain one, even if it comes later: "x
            // --foo=3" gives "unknown option --foo". A lone "-" counts as a plain argument.
            if (word.size() > 1 && word[0] == '-') return "unknown option " + word.substr(0, word.find('='));
        }
        if (!extras.empty()) return "unexpected argument " + extras.front();
    }
    return e.what();
}

}  // namespace

int RunServerProgram(const std::vector<std::string>& args) {
    CLI::App program("lumoreco-server: a recognition server for one's own catalogue of songs.",
                     "lumoreco-server");
    program.set_version_flag("--version", LUMORECO_VERSION, "the program's version");
    program.footer(kProgramFooter);
    program.get_formatter()->label("Subcommands", "Commands");
    program.get_formatter()->label("SUBCOMMAND", "COMMAND");
    // Zero is allowed so that words without a command reach the check after the parse, which
    // prints the help.
    program.require_subcommand(0, 1);
    std::vector<ServerCommand> commands;
    commands.push_back(DefineAddCommand(program));
    commands.push_back(DefineServeCommand(program));
    commands.push_back(DefinePartitionsCommand(program));
    for (ServerCommand& c : DefineCatalogueCommands(program)) commands.push_back(std::move(c));
    for (ServerCommand& c : commands) c.app->group("Commands");

    if (args.empty()) {
        std::cerr << program.help();
        return kExitUsage;
    }
    // The command's settings from the configuration file and the environment go before its own
    // words, so that its words win (every option keeps its last value).
    const ServerCommand* chosen = nullptr;
    // chosen points into commands, so nothing may be added to that vector from here on.
    for (const ServerCommand& c : commands) {
        if (c.app->get_name() == args[0]) chosen = &c;
    }
    // A first word with a leading dash is left to CLI11, which is how --help and --version work
    // without a command.
    if (chosen == nullptr && !args[0].empty() && args[0][0] != '-')
        return WrongUse(nullptr, "unknown command " + args[0]);
    std::vector<std::string> words;
    if (chosen != nullptr) {
        words.push_back(args[0]);
        const Environment env = LumorecoEnvironment();
        if (chosen->takesConfig) {
            const std::string file = ConfigFileOf({args.begin() + 1, args.end()}, env);
            std::string error;
            // Named as an option too, so that the command knows its file also when only
            // LUMORECO_CONFIG named it (a reload reads it again).
            if (!file.empty()) words.push_back("--config=" + file);
            if (!file.empty() && !ConfigFileWords(*chosen->app, file, words, error))
                return WrongUse(chosen->app, error);
        }
        // Words from this index on come from the environment or the command line, not from the
        // file; noteFixed is told of these alone.
        const size_t fromFile = words.size();
        for (const std::string& word : EnvironmentWords(*chosen->app, env)) words.push_back(word);
        const size_t fromEnvironment = words.size();
        words.insert(words.end(), args.begin() + 1, args.end());
        if (chosen->noteFixed) {
            for (size_t k = fromFile; k < words.size(); ++k) {
                const std::string& w = words[k];
                // After a bare "--" on the command line the remaining words are arguments, not
                // options.
                if (k >= fromEnvironment && w == "--") break;
                if (w.rfind("--", 0) != 0 || w.size() < 3) continue;
                // Passes the bare name: in "--db=x" the "=" is at 4, so 4 - 2 = 2 characters give
                // "db". Without "=" the rest of the word is taken.
                chosen->noteFixed(
                    w.substr(2, w.find('=') == std::string::npos ? std::string::npos : w.find('=') - 2));
            }
        }
    } else {
        words = args;
    }
    // CLI11 takes the words last to first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    // The help and version exceptions derive from ParseError, so their handlers must stay ahead of
    // it, or asking for help would end as a wrong command line.
    try {
        program.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        std::cout << (chosen != nullptr ? chosen->app->help("lumoreco-server") : program.help());
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << program.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        std::cout << "lumoreco-server " << LUMORECO_VERSION << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        return WrongUse(chosen != nullptr ? chosen->app : nullptr,
                        Explain(e, program, chosen ? chosen->app : nullptr));
    }
    if (chosen == nullptr) {
        std::cerr << program.help();
        return kExitUsage;
    }
    return chosen->run();
}

}  // namespace lumoreco::server
