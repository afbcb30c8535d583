// lumoreco-server: a recognition server for one's own catalogue of songs.
#include <iostream>
#include <string>
#include <vector>

#include "cli/ServerCommands.h"

namespace {

const char* const kUsage =
    "lumoreco-server: a recognition server for one's own catalogue of songs.\n"
    "\n"
    "Usage: lumoreco-server COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  add          add audio files to a catalogue\n"
    "  serve        answer recognition queries from a catalogue over HTTP\n"
    "  partitions   show or set how a PostgreSQL catalogue is cut for several servers\n"
    "\n"
    "lumoreco-server COMMAND --help shows the options of a command. Options take their value as\n"
    "--name VALUE or --name=VALUE.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace lumoreco::server;
    if (argc < 2) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "add") return RunAddCommand(args);
    if (command == "serve") return RunServeCommand(args);
    if (command == "partitions") return RunPartitionsCommand(args);
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    std::cerr << "lumoreco-server: unknown command " << command << "\n" << kUsage;
    return kExitUsage;
}
