/*
 * Starts the server as a child process and learns its port from a file the child writes. The
 * constructor polls that file while the child runs; a port still 0 afterwards means it did not
 * come up. Output goes to one log file, which can be read at any time, and the child's wait status
 * is turned into a plain exit code at the end.
 */
#include "testkit/ServerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testkit/Files.h"

namespace lumoreco::testkit {

ServerProcess::ServerProcess(const std::string& db, const std::string& workDir, const ServerOptions& options)
    : logPath_(workDir + "/" + options.name + ".log") {
    const std::string portFile = workDir + "/" + options.name + ".port";
    ChildOptions child;
    child.stdoutFile = logPath_;
    child.stderrFile = logPath_;
    child.env = options.env;
    std::vector<std::string> argv = {std::string(LUMORECO_BIN_DIR) + "/lumoreco-server", "serve"};
    if (!db.empty()) argv.insert(argv.end(), {"--db", db});
    // The system picks the port, so servers running side by side do not collide; the port file is
    // how the test learns it.
    argv.insert(argv.end(), {"--listen", "127.0.0.1:0", "--port-file", portFile, "--threads",
                             std::to_string(options.threads)});
    argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    if (!child_.Start(argv, child)) return;
    // The port file appears once the socket listens; a server that exits instead ends the wait.
    for (int k = 0; k < 3000 && child_.Running(); ++k) {
        const std::string text = ReadFile(portFile);
        // The closing newline shows that the number is complete: a partly written "80" of "8080\n"
        // must not be taken as the port.
        if (!text.empty() && text.back() == '\n') {
            port_ = std::stoi(text);
            return;
        }
        // 3000 rounds of 10 ms give up after some 30 seconds, with port_ still 0.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Binds to port 0, reads the number the kernel chose and closes the socket, so another program may
// take the port before the caller does. Returns 0 on failure.
int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(s);
    return port;
}

std::string ServerProcess::Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string ServerProcess::Log() const { return ReadFile(logPath_); }

int ServerProcess::Finish() {
    // Blocks until the child ends, so a server that runs on needs a signal first.
    const std::optional<int> status = child_.Wait();
    if (!status) return -1;
    // An end by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(*status)) return 128 + WTERMSIG(*status);
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace lumoreco::testkit
