/*
 * Parses the arguments, answers help and version on the spot, and hands everything else to the
 * chosen command, whose return value becomes the exit code.
 */
#include "CommandSupport.h"
#include "ToolCommands.h"

namespace lumoreco::cli {

int RunCommandLine(const std::vector<std::string>& args, Recognizer& recognizer, Console& console,
                   const LastHttpError& lastHttpError) {
    ParseResult parsed = ParseCommandLine(args);
    if (!parsed.ok) {
        PrintError(console, parsed.error);
        return kExitUsage;
    }
    const Options& options = parsed.options;
    if (options.help || options.version) {
        console.out << parsed.text;
        return kExitOk;
    }
    switch (options.command) {
        case Command::kIdentify:
            return RunIdentify(options, recognizer, console, lastHttpError);
        case Command::kRecheck:
            return RunRecheck(options, recognizer, console, lastHttpError);
        case Command::kFingerprint:
            return RunFingerprint(options, console);
        case Command::kNone:
            break;
    }
    // Only a parse that succeeded without naming a command gets here, and it counts as wrong
    // usage.
    return kExitUsage;
}

}  // namespace lumoreco::cli
