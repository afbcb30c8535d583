// The commands of lumoreco-server. Each defines its subcommand and option table on the program's
// CLI11 application and returns what runs it; the run returns the process's exit code:
//   0  done
//   1  failed: the catalogue cannot be opened or written, the address cannot be served
//   2  wrong command line
//   3  (add, prune) done, but some files were skipped (add) or not every song was found (remove)
#ifndef LUMORECO_SERVER_CLI_SERVER_COMMANDS_H
#define LUMORECO_SERVER_CLI_SERVER_COMMANDS_H

#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace lumoreco::server {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSomeSkipped = 3;

ServerCommand DefineAddCommand(CLI::App& program);
ServerCommand DefineServeCommand(CLI::App& program);
ServerCommand DefinePartitionsCommand(CLI::App& program);
// list, remove, prune and stats.
std::vector<ServerCommand> DefineCatalogueCommands(CLI::App& program);

// The whole program on the words after its name.
int RunServerProgram(const std::vector<std::string>& args);

}  // namespace lumoreco::server

#endif
