// What the benches that drive the server program over the loopback share: a keep-alive HTTP
// client bound to a source address of its own (each bench client is a user of its own), the
// request text, starting `serve` and reading its port, and the server's resident memory.
#ifndef LUMORECO_BENCH_SERVER_LOOPBACK_CLIENT_H
#define LUMORECO_BENCH_SERVER_LOOPBACK_CLIENT_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/ChildProcess.h"

namespace lumoreco::bench {

// The server's address in a bench's private IPv6 network (see the abuse bench's --ipv6).
inline constexpr const char* kIpv6ServerAddress = "fd00:1::1";

// A socket to 127.0.0.1:port from a loopback source address, with send and connect bounded; from
// an IPv6 source, to kIpv6ServerAddress.
int ConnectFrom(int port, const std::string& source);
bool SendAll(int fd, const std::string& bytes);

// A POST of body to /.
std::string Post(const std::string& body);

// One keep-alive connection that sends whole requests and reads whole answers.
class LoopbackClient {
public:
    LoopbackClient(int port, std::string source,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
        : port_(port), source_(std::move(source)), timeout_(timeout) {}
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // The answer's status, 0 when none came within the time-out; body receives the answer's.
    int Request(const std::string& request, std::string* body = nullptr);

private:
    void Close();
    bool Fill();
    int ReadAnswer(std::string* body);

    int port_;
    std::string source_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    std::string buffer_;
    std::chrono::steady_clock::time_point deadline_;
};

// The plain kind-1 query line the benches send for a file: prefix "bench,1,0", a 4 MB Ogg of
// 240 s at 192 kbit/s titled T by A on B, the given signature and words.
std::string BenchFingerprintLine(uint32_t sig1, uint32_t sig2, const std::vector<uint32_t>& words);

// The answer lines of an encoded answer body.
std::vector<std::string> AnswerLines(const std::string& body);

// Starts `argv` (a serve command line that includes --port-file portFile) and waits for its
// port; 0 when it did not come up within 10 s.
int StartServe(testkit::ChildProcess& server, const std::vector<std::string>& argv,
               const std::string& portFile, const std::string& logFile);

size_t ResidentKilobytes(pid_t pid);

}  // namespace lumoreco::bench

#endif
