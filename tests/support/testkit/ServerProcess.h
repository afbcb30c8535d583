// lumoreco-server serving on a port of the system's choosing on 127.0.0.1, as a child process of
// a test, until the test stops it.
#ifndef LUMORECO_TESTKIT_SERVER_PROCESS_H
#define LUMORECO_TESTKIT_SERVER_PROCESS_H

#include <string>
#include <vector>

#include "testkit/ChildProcess.h"

namespace lumoreco::testkit {

struct ServerOptions {
    std::vector<std::string> extraArgs;  // further options of "serve"
    std::vector<std::string> env;        // as ChildOptions::env
    int threads = 2;
};

class ServerProcess {
public:
    // Starts "lumoreco-server serve --db db" in workDir's files (its log, its port file) and
    // waits until it listens or ends.
    ServerProcess(const std::string& db, const std::string& workDir, const ServerOptions& options = {});
    // The child ends with SIGTERM and is waited for when this object goes.
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return port_; }  // 0 when it did not come up
    std::string Address() const;        // "http://127.0.0.1:PORT/"
    std::string Log() const;            // everything it wrote to stdout and stderr so far
    // Sends a signal; Finish then waits for the end: the exit status, 128 + the signal's number
    // when a signal ended it.
    bool Signal(int signal) { return child_.Signal(signal); }
    int Finish();
    void Stop() { child_.Stop(); }

private:
    ChildProcess child_;
    int port_ = 0;
    std::string logPath_;
};

}  // namespace lumoreco::testkit

#endif
