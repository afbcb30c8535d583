#include "ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lumoreco::e2e {

namespace {

pid_t Spawn(std::vector<std::string> args, const std::string& logPath) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& logPath) {
    return Wait(Spawn(argv, logPath));
}

ServerProcess::ServerProcess(const std::string& serverPath, const std::string& dbPath,
                             const std::string& workDir)
    : logPath_(workDir + "/server.log") {
    const std::string portFile = workDir + "/server.port";
    pid_ = Spawn({serverPath, "serve", "--db", dbPath, "--listen", "127.0.0.1:0", "--port-file", portFile,
                  "--threads", "2"},
                 logPath_);
    // The port file appears once the socket listens; a server that exits instead ends the wait.
    for (int k = 0; pid_ > 0 && k < 1000; ++k) {
        const std::string text = Slurp(portFile);
        if (!text.empty() && text.back() == '\n') {
            port_ = std::stoi(text);
            return;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        Wait(pid_);
    }
}

std::string ServerProcess::Log() const { return Slurp(logPath_); }

}  // namespace lumoreco::e2e
