#include "testkit/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "testkit/Files.h"
#include "testkit/TempFolder.h"

extern char** environ;

namespace lumoreco::testkit {

namespace {

constexpr const char* kDiscard = "/dev/null";

// The test program's environment with the changes applied, as "NAME=value" entries.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t eq = text.find('=');
        if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const std::string& change : changes) {
        const size_t eq = change.find('=');
        if (eq == std::string::npos) {
            vars.erase(change);
        } else {
            vars[change.substr(0, eq)] = change.substr(eq + 1);
        }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    return entries;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute for argv[0], found before the fork: the child may only make calls that
// are safe in a copy of a program with threads, and a PATH search is none of them.
std::string ProgramPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        const std::string folder =
            folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
        if (end == std::string::npos) return name;
        start = end + 1;
    }
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Opens path as fd in the child, for writing from its start or at its end.
bool RedirectOutput(const char* path, int fd, bool append) {
    const int opened = ::open(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0600);
    if (opened < 0) return false;
    const bool moved = ::dup2(opened, fd) == fd;
    ::close(opened);
    return moved;
}

struct Launch {
    pid_t pid = -1;
    int error = 0;  // errno of the failed start
};

// Forks and executes. A pipe that closes on exec tells the parent whether the exec worked:
// it sees end-of-file on success and the child's errno on failure.
Launch Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& envChanges,
             const std::string& outPath, const std::string& errPath, bool append) {
    Launch launch;
    if (argv.empty()) {
        launch.error = EINVAL;
        return launch;
    }
    std::string program = ProgramPath(argv[0]);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(envChanges);
    const std::vector<char*> argp = NullTerminated(args);
    const std::vector<char*> envp = NullTerminated(env);
    const bool sharedOutput = errPath == outPath;
    const pid_t parent = ::getpid();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        launch.error = errno;
        return launch;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        // Signals the test program ignores or blocks must not stay so in the child, or a
        // SIGTERM sent to stop it would go unheard. Defaults first: an unblocked signal must not
        // reach a handler of the copied test program.
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        bool ready = ::getppid() == parent;  // the parent may have died before prctl
        const int input = ready ? ::open(kDiscard, O_RDONLY | O_CLOEXEC) : -1;
        ready = input >= 0 && ::dup2(input, STDIN_FILENO) == STDIN_FILENO;
        ready = ready && RedirectOutput(outPath.c_str(), STDOUT_FILENO, append);
        ready = ready && (sharedOutput ? ::dup2(STDOUT_FILENO, STDERR_FILENO) == STDERR_FILENO
                                       : RedirectOutput(errPath.c_str(), STDERR_FILENO, append));
        if (ready) ::execve(program.c_str(), argp.data(), envp.data());
        const int error = errno != 0 ? errno : ECHILD;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        launch.error = errno;
        ::close(report[0]);
        return launch;
    }
    int childError = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        launch.error = childError;
        return launch;
    }
    launch.pid = pid;
    return launch;
}

std::optional<int> WaitFor(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return std::nullopt;
    }
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildResult result;
    // Captured streams go to files rather than pipes, so a chatty child can never block on a
    // full pipe while the test waits for it to end.
    std::optional<TempFolder> capture;
    if (options.stdoutFile.empty() || options.stderrFile.empty()) capture.emplace();
    const std::string outPath = options.stdoutFile.empty() ? capture->File("stdout") : options.stdoutFile;
    const std::string errPath = options.stderrFile.empty() ? capture->File("stderr") : options.stderrFile;

    // Capture files are fresh either way; only the caller's own files may be appended to.
    const Launch launch = Spawn(argv, options.env, outPath, errPath, options.append);
    if (launch.pid < 0) {
        result.err = "cannot start " + (argv.empty() ? std::string("(nothing)") : argv[0]) + ": " +
                     std::strerror(launch.error);
        return result;
    }
    const std::optional<int> status = WaitFor(launch.pid);
    result.exitCode = status ? ExitCodeOf(*status) : -1;
    if (options.stdoutFile.empty()) result.out = ReadFile(outPath);
    if (options.stderrFile.empty()) result.err = ReadFile(errPath);
    return result;
}

int RunQuietly(const std::vector<std::string>& argv) {
    ChildOptions discard;
    discard.stdoutFile = kDiscard;
    discard.stderrFile = kDiscard;
    return RunChild(argv, discard).exitCode;
}

bool ProgramInPath(const std::string& name) {
    return name.find('/') == std::string::npos && IsExecutableFile(ProgramPath(name));
}

std::string MissingProgram(const std::string& program, const std::string& package) {
    return program + " is not installed: install the Debian package " + package +
           " (scripts/setup-deps.sh does)";
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildOptions& options) {
    Stop();
    status_.reset();
    const Launch launch = Spawn(argv, options.env, options.stdoutFile.empty() ? kDiscard : options.stdoutFile,
                                options.stderrFile.empty() ? kDiscard : options.stderrFile, options.append);
    pid_ = launch.pid;
    return pid_ > 0;
}

bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == 0) return true;
    if (ended == pid_) status_ = status;
    pid_ = -1;
    return false;
}

bool ChildProcess::Signal(int signal) { return pid_ > 0 && ::kill(pid_, signal) == 0; }

std::optional<int> ChildProcess::Wait() {
    if (pid_ > 0) {
        status_ = WaitFor(pid_);
        pid_ = -1;
    }
    return status_;
}

void ChildProcess::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    Wait();
}

}  // namespace lumoreco::testkit
