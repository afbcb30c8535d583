// The exit codes of lumoreco. A script can tell a wrong command line from a server that is down
// without reading the messages; when several things go wrong, the first fatal one decides.
#ifndef LUMORECO_CLI_EXITCODES_H
#define LUMORECO_CLI_EXITCODES_H

namespace lumoreco::cli {

enum ExitCode : int {
    kExitOk = 0,           // every file got an answer (recognised or not found)
    kExitSomeFailed = 1,   // some files failed: a batch or engine run, a tag write, an unreadable folder
    kExitUsage = 2,        // the command line is wrong
    kExitMissingPath = 3,  // a PATH does not exist; nothing was recognised
    kExitNoServer = 4,     // no server address (--server or LUMORECO_SERVER)
    kExitServerUnreachable = 5,  // a request to the server did not go out; the run stopped there
    kExitStore = 6,              // the fingerprint store cannot be opened or written
};

}  // namespace lumoreco::cli

#endif
