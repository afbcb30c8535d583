// The commands of lumoreco-server. Each takes the words after its name and returns the
// process's exit code:
//   0  done
//   1  failed: the catalogue cannot be opened or written, the address cannot be served
//   2  wrong command line
//   3  (add) done, but some files were skipped
#ifndef LUMORECO_SERVER_CLI_SERVER_COMMANDS_H
#define LUMORECO_SERVER_CLI_SERVER_COMMANDS_H

#include <string>
#include <vector>

namespace lumoreco::server {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSomeSkipped = 3;

int RunAddCommand(const std::vector<std::string>& args);
int RunServeCommand(const std::vector<std::string>& args);
int RunPartitionsCommand(const std::vector<std::string>& args);

extern const char* const kAddUsage;
extern const char* const kPartitionsUsage;
std::string ServeUsage();

}  // namespace lumoreco::server

#endif
