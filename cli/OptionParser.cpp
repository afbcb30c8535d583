// The option table of lumoreco on CLI11: one subcommand per command, each option with its range,
// its help line and, where it has one, its LUMORECO_... variable.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <utility>

#include "Options.h"

namespace lumoreco::cli {
namespace {

// Appended to the footer of the general help and of each command's help, so the pages cannot
// disagree on the codes.
const char kExitCodes[] =
    "Exit codes:\n"
    "  0  every file got an answer (recognised or not found)\n"
    "  1  some files failed (unreadable, a batch or engine run, a tag write, an unreadable folder)\n"
    "  2  the command line is wrong\n"
    "  3  a PATH does not exist (nothing is recognised)\n"
    "  4  no server address: give --server URL or set LUMORECO_SERVER\n"
    "  5  the server could not be reached or refused the request; the run stops there\n"
    "  6  the fingerprint store cannot be opened or written\n";

// Splits the value at its commas. "a,b" gives "a", "b" and an empty third text; "a,b,c,d" fails at
// its third comma. info is written only on success, so a refused value leaves the caller's texts
// as they were.
bool ParseInfo(const std::string& value, std::array<std::string, 3>& info, std::string& error) {
    // The three texts are joined by commas on the wire, so a comma cannot be part of one.
    std::array<std::string, 3> parts;
    size_t part = 0;
    for (char ch : value) {
        if (ch == ',') {
            // The check comes before the next character is stored, so part never indexes past the
            // third text.
            if (++part == parts.size()) {
                error = "--info takes at most three texts separated by commas, got \"" + value + "\"";
                return false;
            }
        } else {
            parts[part] += ch;
        }
    }
    info = parts;
    return true;
}

// The options identify and recheck share.
struct SharedOptions {
    // The pointers belong to the CLI::App. They are kept because count() tells, after the parse,
    // an option that was given from one that was not, which the bound string alone cannot show.
    CLI::Option* server = nullptr;
    CLI::Option* store = nullptr;
    CLI::Option* info = nullptr;
};

// Binds the options to o and info by reference, so both have to live until the parse is over.
// --info goes into a plain string and not into o, because it still has to be split by ParseInfo.
SharedOptions AddRecognitionOptions(CLI::App& command, Options& o, std::string& info) {
    SharedOptions s;
    s.server =
        command
            .add_option("--server", o.server, "recognition server URL; \"HOST:PORT\" means http://HOST:PORT/")
            ->envname("LUMORECO_SERVER")
            ->type_name("URL");
    s.info =
        command
            .add_option("--info", info,
                        "the three texts every query carries (default lumoreco," LUMORECO_VERSION ",cli)")
            ->envname("LUMORECO_INFO")
            ->type_name("A,B,C");
    s.store = command
                  .add_option("--store", o.storePath,
                              "fingerprint store (default $XDG_DATA_HOME/lumoreco/fingerprints.sqlite, else "
                              "~/.local/share/lumoreco/fingerprints.sqlite)")
                  ->envname("LUMORECO_STORE")
                  ->type_name("FILE");
    CLI::Option* json =
        command.add_flag("--json", o.json, "one JSON object per file on stdout instead of the table");
    // needs() makes the parse fail when --with-fingerprint comes without --json, since the words
    // go only into the JSON objects.
    command
        .add_flag("--with-fingerprint", o.withFingerprint,
                  "add the 256 fingerprint words to each JSON object")
        ->needs(json);
    CLI::Option* write = command.add_flag("--write-tags", o.writeTags,
                                          "write the recognised title, artist and album into the files");
    command.add_flag("--dry-run", o.dryRun, "with --write-tags: list the changes, write nothing")
        ->needs(write);
    command.add_flag("-v,--verbose", o.verbose, "transport statistics after every batch or file");
    // The range check makes 0 or a number above kMaxBatchSize a parse error, so code that divides
    // by the batch size does not meet a zero from here.
    command
        .add_option("--batch", o.batchSize,
                    "files per batch (default 100); never more than the server takes in one query")
        ->check(CLI::Range(1, kMaxBatchSize))
        ->envname("LUMORECO_BATCH")
        ->type_name("N");
    command.add_option("PATH", o.paths, "audio files and folders");
    return s;
}

// fpcalc spells its long options with one dash ("-raw", "-json"); CLI11 reads one dash as short
// options, so those words become their two-dash forms before the parse.
void TakeFpcalcSpellings(std::vector<std::string>& words) {
    static const char* const kSpellings[] = {"-raw", "-json", "-plain", "-text", "-jobs"};
    // "-raw" becomes "--raw" and "-jobs=4" becomes "--jobs=4"; left alone, CLI11 would read "-raw"
    // as -r, -a and -w. Only a whole word or one followed by "=" matches, so "-j" stays a short
    // option. Words from "--" on are paths and are not touched.
    for (std::string& word : words) {
        if (word == "--") break;
        for (const char* spelling : kSpellings) {
            const std::string s = spelling;
            if (word == s || word.rfind(s + "=", 0) == 0) word.insert(0, "-");
        }
    }
}

// A lone "-" is too short to count as an option and is treated as a path or a command word.
bool LooksLikeOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// "--batch=5" gives "--batch". Without a "=" find returns npos, and substr then takes the whole
// word.
std::string OptionName(const std::string& word) { return word.substr(0, word.find('=')); }

// An option the command does not know: either one of another command's, or none at all.
std::string UnknownOption(const CLI::App& app, const CLI::App& command, const std::string& word) {
    const std::string name = OptionName(word);
    // The filter that accepts everything is needed: without one, get_subcommands gives just the
    // commands found on the command line, and the option's real owner would be missed. For
    // example, --engine given to identify is found on recheck and answered with "--engine does not
    // apply to identify".
    for (const CLI::App* other : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (other == &command) continue;
        for (const CLI::Option* option : other->get_options()) {
            if (option->check_name(name))
                return name + " does not apply to " + command.get_name() + "; try lumoreco " +
                       command.get_name() + " --help";
        }
    }
    return "unknown option \"" + word + "\"; try lumoreco " + command.get_name() + " --help";
}

ParseResult Fail(std::string error) {
    ParseResult r;
    r.error = std::move(error);
    return r;
}

}  // namespace

// Works in stages: the words are rewritten to what CLI11 understands, CLI11 parses them into one
// Options per command, the given command's Options are copied into the result, and the checks
// CLI11 cannot make follow. An error returns at once through Fail, and ok is set only where a
// result is complete.
ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    Options& o = result.options;
    std::vector<std::string> words = args;
    // "help CMD" is the same as "CMD --help".
    if (!words.empty() && words[0] == "help") {
        words.erase(words.begin());
        // After the erase, "help identify" has become "identify --help". A bare "help" leaves no
        // words, so --help goes in at position 0 and asks for the general page.
        words.insert(words.begin() + (words.empty() ? 0 : 1), "--help");
    }
    // Runs after the "help" rewrite, which may have moved the command to the front, and for this
    // command only, as the other commands have no such spellings.
    if (!words.empty() && words[0] == "fingerprint") TakeFpcalcSpellings(words);
    // The words behind "--" are paths whatever they look like; CLI11 never sees them.
    std::vector<std::string> afterOptions;
    // Only the first "--" divides the words; a later one is a path like the rest. The tail is
    // copied before the erase that drops it. For "identify -- -x.mp3", CLI11 sees "identify" and
    // "-x.mp3" waits in afterOptions.
    if (auto end = std::find(words.begin(), words.end(), "--"); end != words.end()) {
        afterOptions.assign(end + 1, words.end());
        words.erase(end, words.end());
    }

    CLI::App app("lumoreco: identify the songs behind your audio files.", "lumoreco");
    // Has to come before any option or subcommand is added, because they take over the defaults at
    // their creation. With TakeLast, "--batch 5 --batch 9" means 9 and is not an error.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer(
        std::string("\nlumoreco COMMAND --help shows the options of a command. Options take their value "
                    "as --name VALUE or --name=VALUE.\n\n") +
        kExitCodes);
    app.add_flag("--version", o.version, "the version of lumoreco");
    // Words that CLI11 cannot place are collected in remaining() instead of ending the parse, so
    // the messages further down can say what is wrong with them.
    app.allow_extras();

    // Each command fills its own options: CLI11 also applies the variables of a command that was
    // not given, which would otherwise overwrite the given command's values.
    Options forIdentify, forRecheck, forFingerprint;
    // Separate for the same reason as the Options above: a value from LUMORECO_INFO is applied to
    // both commands.
    std::string identifyInfo, recheckInfo;
    CLI::App* identify =
        app.add_subcommand("identify", "recognise files and folders through the recognition server");
    identify->footer(
        "\nWalks the files and folders given (audio files by their extension, in any case), sorts them\n"
        "and recognises them in batches: first by a signature of the file's bytes, then by an audio\n"
        "fingerprint for the files the signature did not settle. Every fingerprint that recognises a\n"
        "song is kept in the fingerprint store for `lumoreco recheck`. Output: a table on stdout (file,\n"
        "title, artist, album, score, and what settled the file) and a summary on stderr.\n\n" +
        std::string(kExitCodes));
    SharedOptions identifyShared = AddRecognitionOptions(*identify, forIdentify, identifyInfo);

    CLI::App* recheck =
        app.add_subcommand("recheck", "ask again with the fingerprints kept by an earlier identify");
    recheck->footer(
        "\nA file with a fingerprint that an earlier run kept, and whose size and modification time are\n"
        "as they were, is asked about with it and no engine run, one request per file. The others go in\n"
        "batches as identify asks: exact copies the server knows settle by their signature, and the\n"
        "engine runs once per batch for the rest. With --engine every file is fingerprinted afresh.\n\n" +
        std::string(kExitCodes));
    SharedOptions recheckShared = AddRecognitionOptions(*recheck, forRecheck, recheckInfo);
    recheck->add_flag("--engine", forRecheck.forceEngine, "fingerprint every file afresh");

    CLI::App* fingerprint =
        app.add_subcommand("fingerprint", "print the fingerprints of files, without a server");
    fingerprint->footer(
        "\nPrints the audio fingerprint of each file (its first 256 words, what identify sends) in\n"
        "fpcalc's shapes: DURATION= and FINGERPRINT= lines, with -json one object per file, with\n"
        "-plain the fingerprint alone. The fingerprint is Chromaprint's compressed text, with -raw its\n"
        "words as numbers. With several files each begins with a FILE= line (a \"file\" key in JSON).\n"
        "Options may be written with one dash, as fpcalc's are (-raw, -json).\n\n" +
        std::string(kExitCodes));
    // --json and --plain are bound to no variable; their count() is read after the parse to choose
    // o.format.
    CLI::Option* jsonShape = fingerprint->add_flag("-j,--json", "one JSON object per file");
    CLI::Option* plainShape = fingerprint->add_flag("--plain", "the fingerprint alone");
    // Accepted but not read back: giving it leaves o.format as Options sets it.
    fingerprint->add_flag("--text", "DURATION= and FINGERPRINT= lines (the default)");
    fingerprint->add_flag("-r,--raw", forFingerprint.raw, "the words as unsigned numbers");
    fingerprint
        ->add_option("--jobs", forFingerprint.jobs, "workers (default: one per core the process may use)")
        ->check(CLI::Range(1, 1024))
        ->envname("LUMORECO_ENGINE_JOBS")
        ->type_name("N");
    fingerprint->add_option("FILE", forFingerprint.paths, "audio files and folders");
    // Giving both is a parse error, so at most one of the two format assignments at the end takes
    // effect.
    jsonShape->excludes(plainShape);

    for (CLI::App* command : {identify, recheck, fingerprint}) {
        command->allow_extras();
    }

    try {
        // CLI11 takes the words last to first.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp is itself a ParseError, so this handler has to stand before the general one,
        // or --help would be reported as a mistake.
        o.help = true;
        CLI::App* asked = &app;
        for (CLI::App* command : {identify, recheck, fingerprint})
            if (command->parsed()) asked = command;
        if (asked == identify) o.command = Command::kIdentify;
        if (asked == recheck) o.command = Command::kRecheck;
        if (asked == fingerprint) o.command = Command::kFingerprint;
        // A command's own help knows just its own name; passing "lumoreco" puts the program in
        // front of it in the usage line. The app already has that name and would show it twice.
        result.text = asked == &app ? app.help() : asked->help("lumoreco");
        result.ok = true;
        return result;
    } catch (const CLI::ParseError& e) {
        // Names the help page that fits: "lumoreco identify" when the error came up inside
        // identify, plain "lumoreco" when no command was reached.
        std::string where = "lumoreco";
        for (CLI::App* command : {identify, recheck, fingerprint})
            if (command->parsed()) where += " " + command->get_name();
        std::string what = e.what();
        // CLI11's message may span lines; the tool's error is kept to one.
        std::replace(what.begin(), what.end(), '\n', ' ');
        return Fail(what + "; try " + where + " --help");
    }

    // These are the app's own leftovers, not those of a command. The first one decides the
    // message, so the loop never reaches a second. This runs before the --version check, so a
    // stray word beside --version is still an error.
    for (const std::string& extra : app.remaining()) {
        if (LooksLikeOption(extra))
            return Fail("unknown option \"" + extra + "\" before the command; try lumoreco --help");
        return Fail("unknown command \"" + extra +
                    "\"; the commands are identify, recheck and fingerprint; try "
                    "lumoreco --help");
    }
    if (o.version) {
        result.text = "lumoreco " LUMORECO_VERSION "\n";
        result.ok = true;
        return result;
    }
    CLI::App* command = nullptr;
    for (CLI::App* c : {identify, recheck, fingerprint})
        if (c->parsed()) command = c;
    if (command == nullptr) return Fail("no command given; try lumoreco --help");
    // The copy replaces everything in o, so command can only be set after it, and o.version had to
    // be handled before it.
    o = command == identify ? forIdentify : command == recheck ? forRecheck : forFingerprint;
    o.command = command == identify  ? Command::kIdentify
                : command == recheck ? Command::kRecheck
                                     : Command::kFingerprint;
    // Whatever CLI11 could not place is an option this command does not know.
    for (const std::string& extra : command->remaining()) {
        // A leftover that does not look like an option is taken as one more path.
        if (LooksLikeOption(extra)) return Fail(UnknownOption(app, *command, extra));
        o.paths.push_back(extra);
    }
    // Added without the option check, so a file whose name starts with a dash can be given after
    // "--". The test for an empty list has to come after this, or "identify -- song.mp3" would be
    // refused.
    o.paths.insert(o.paths.end(), afterOptions.begin(), afterOptions.end());
    if (o.paths.empty())
        return Fail(std::string(o.command == Command::kFingerprint ? "no FILE given" : "no PATH given") +
                    "; try lumoreco " + command->get_name() + " --help");

    // fingerprint has no server, store or info option, so it returns before the checks on them,
    // where it would otherwise be given recheck's.
    if (command == fingerprint) {
        if (jsonShape->count() > 0) o.format = FingerprintFormat::kJson;
        if (plainShape->count() > 0) o.format = FingerprintFormat::kPlain;
        result.ok = true;
        return result;
    }
    const SharedOptions& shared = command == identify ? identifyShared : recheckShared;
    // An option left out has a count of 0 and passes; only one given with an empty value is
    // refused here.
    if (shared.server->count() > 0 && o.server.empty())
        return Fail("--server needs an address, for example http://127.0.0.1:8080/");
    if (shared.store->count() > 0 && o.storePath.empty()) return Fail("--store needs a file name");
    std::string error;
    const std::string& info = command == identify ? identifyInfo : recheckInfo;
    // ParseInfo runs only when a value was given, so o.info otherwise keeps the default texts from
    // Options.
    if (shared.info->count() > 0 && !ParseInfo(info, o.info, error)) return Fail(error);
    result.ok = true;
    return result;
}

}  // namespace lumoreco::cli
