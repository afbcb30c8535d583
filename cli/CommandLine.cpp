#include "CommandSupport.h"
#include "HelpText.h"
#include "ToolCommands.h"

namespace lumoreco::cli {

int RunCommandLine(const std::vector<std::string>& args, Recognizer& recognizer, Console& console) {
    ParseResult parsed = ParseCommandLine(args);
    if (!parsed.ok) {
        PrintError(console, parsed.error);
        return kExitUsage;
    }
    const Options& options = parsed.options;
    if (options.help) {
        console.out << HelpText(options.command);
        return kExitOk;
    }
    if (options.version) {
        console.out << VersionText();
        return kExitOk;
    }
    if (options.command == Command::kIdentify) return RunIdentify(options, recognizer, console);
    return RunRecheck(options, recognizer, console);
}

}  // namespace lumoreco::cli
