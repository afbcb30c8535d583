/*
 * Runs the server as a child with both output streams in one log under workDir, then polls for the
 * port file. The port stays 0 on each way out but the one that reads it.
 */
#include "ServerProcess.h"

#include <chrono>
#include <thread>

#include "testkit/Files.h"

namespace lumoreco::e2e {

ServerProcess::ServerProcess(const std::string& serverPath, const std::string& dbPath,
                             const std::string& workDir)
    : logPath_(workDir + "/server.log") {
    const std::string portFile = workDir + "/server.port";
    testkit::ChildOptions options;
    options.stdoutFile = logPath_;
    options.stderrFile = logPath_;
    if (!child_.Start({serverPath, "serve", "--db", dbPath, "--listen", "127.0.0.1:0", "--port-file", portFile,
                       "--threads", "2"},
                      options)) {
        return;
    }
    // The port file appears once the socket listens; a server that exits instead ends the wait.
    for (int k = 0; k < 1000 && child_.Running(); ++k) {
        const std::string text = testkit::ReadFile(portFile);
        // The line end marks a finished number, so half-written digits wait for the next round.
        if (!text.empty() && text.back() == '\n') {
            port_ = std::stoi(text);
            return;
        }
        // 1000 rounds of this pause bound the wait at about ten seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ServerProcess::Log() const { return testkit::ReadFile(logPath_); }

}  // namespace lumoreco::e2e
