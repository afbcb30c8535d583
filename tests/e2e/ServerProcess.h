// lumoreco-server serving on a port of the system's choosing, as a child process of a test,
// until the test stops it.
#ifndef LUMORECO_TESTS_E2E_SERVER_PROCESS_H
#define LUMORECO_TESTS_E2E_SERVER_PROCESS_H

#include <string>

#include "testkit/ChildProcess.h"

namespace lumoreco::e2e {

class ServerProcess {
public:
    // Starts "lumoreco-server serve" on 127.0.0.1, port 0, and waits until it listens.
    ServerProcess(const std::string& serverPath, const std::string& dbPath, const std::string& workDir);
    // The child ends with SIGTERM and is waited for when this object goes.
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return port_; }  // 0 when it did not come up
    std::string Log() const;            // everything it wrote to stderr so far

private:
    testkit::ChildProcess child_;
    int port_ = 0;
    std::string logPath_;
};

}  // namespace lumoreco::e2e

#endif
