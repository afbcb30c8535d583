// Other programs run from a test: to their end with their output captured, or in the background
// until the test stops them. Arguments go to the program as they are, with no shell between.
#ifndef LUMORECO_TESTKIT_CHILD_PROCESS_H
#define LUMORECO_TESTKIT_CHILD_PROCESS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace lumoreco::testkit {

// What a child gets besides its arguments. Its stdin is always /dev/null.
struct ChildOptions {
    // Changes to the test program's environment: "NAME=value" sets NAME, "NAME" alone removes it.
    std::vector<std::string> env;
    // Files that take the child's stdout and stderr (created or emptied first; the same path for
    // both interleaves them). Left empty, RunChild captures the stream and ChildProcess discards it.
    std::string stdoutFile;
    std::string stderrFile;
    // Adds to the end of those files instead of emptying them, so several runs can share a log.
    bool append = false;
};

struct ChildResult {
    // The exit status; 128 + the signal's number when a signal ended the child; -1 when it
    // could not be started.
    int exitCode = -1;
    std::string out;  // stdout, unless a file took it
    std::string err;  // stderr, unless a file took it; why it could not start, when it did not
};

// Runs argv[0] (looked up in PATH when it has no "/") with the rest of argv, and waits for it.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// The same with all output thrown away; only the exit code counts.
int RunQuietly(const std::vector<std::string>& argv);

// True when PATH leads to an executable file of that name.
bool ProgramInPath(const std::string& name);

// Why a test fails when a program it needs is not installed: names the Debian package that brings
// it. A missing tool fails the test rather than skipping it, so a machine that lacks a package
// cannot pass the suite without running it.
std::string MissingProgram(const std::string& program, const std::string& package);

// A program running beside the test. It ends with SIGTERM when this object goes, and also when
// the thread that started it dies, so a crashed test program leaves no server behind.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be started. A child still running is stopped first.
    bool Start(const std::vector<std::string>& argv, const ChildOptions& options = {});
    // False once the child has ended; its status is kept for Wait.
    bool Running();
    // Sends a signal; false when no child runs or the signal could not be sent.
    bool Signal(int signal);
    // Waits for the child to end: its wait status as waitpid gives it (WIFSIGNALED and friends
    // read it), or nothing when no child was started.
    std::optional<int> Wait();
    // SIGTERM, then waits.
    void Stop();
    // The child's process id while it runs (a benchmark reads its memory), else -1.
    pid_t Pid() const { return status_ ? -1 : pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

}  // namespace lumoreco::testkit

#endif
