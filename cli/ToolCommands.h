// The commands of lumoreco.
#ifndef LUMORECO_CLI_TOOL_COMMANDS_H
#define LUMORECO_CLI_TOOL_COMMANDS_H

#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Console.h"
#include "Options.h"
#include "Recognizer.h"

namespace lumoreco::cli {

int RunIdentify(const Options& options, Recognizer& recognizer, Console& console,
                const LastHttpError& lastHttpError = {});
int RunRecheck(const Options& options, Recognizer& recognizer, Console& console,
               const LastHttpError& lastHttpError = {});
// Needs no server: the words come from the fingerprint code in this process.
int RunFingerprint(const Options& options, Console& console);

// identify's batches over `files`, into `report`: false when the run stopped because a request did
// not reach the server. recheck sends its files without a usable stored fingerprint this way.
bool RecognizeInBatches(const std::vector<std::string>& files, const Options& options, Recognizer& recognizer,
                        RunSetup& setup, RunReport& report, const LastHttpError& lastHttpError);

// The whole program after main: parses argv[1..], prints help or runs a command; the exit code.
int RunCommandLine(const std::vector<std::string>& args, Recognizer& recognizer, Console& console,
                   const LastHttpError& lastHttpError = {});

}  // namespace lumoreco::cli

#endif
