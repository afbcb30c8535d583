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
    std::string name = "server";  // its files in the work folder: NAME.log, NAME.port
};

// A loopback port that was free a moment ago, for a program that must be told its port.
int FreeLoopbackPort();

class ServerProcess {
public:
    // Starts "lumoreco-server serve --db db" with its files in workDir and waits until it listens
    // or ends. Without a db the options' own say what it serves.
    ServerProcess(const std::string& db, const std::string& workDir, const ServerOptions& options = {});
    ServerProcess(const std::string& workDir, const ServerOptions& options)
        : ServerProcess(std::string(), workDir, options) {}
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
