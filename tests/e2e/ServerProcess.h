// lumoreco-server as a child process of a test: runs a command to its end, or serves on a port
// of the system's choosing until the test stops it.
#ifndef LUMORECO_TESTS_E2E_SERVER_PROCESS_H
#define LUMORECO_TESTS_E2E_SERVER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumoreco::e2e {

// Runs a program to its end with stdout and stderr into logPath; its exit code, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::string& logPath);

class ServerProcess {
public:
    // Starts "lumoreco-server serve" on 127.0.0.1, port 0, and waits until it listens.
    ServerProcess(const std::string& serverPath, const std::string& dbPath, const std::string& workDir);
    ~ServerProcess();  // SIGTERM, then waits for the process
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return port_; }  // 0 when it did not come up
    std::string Log() const;            // everything it wrote to stderr so far

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string logPath_;
};

}  // namespace lumoreco::e2e

#endif
