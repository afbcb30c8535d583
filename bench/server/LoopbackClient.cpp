/*
 * Drives a server program over plain sockets: starts it, connects from a chosen source address,
 * posts requests and takes the answers apart. StartServe yields the port that a LoopbackClient
 * connects to. Request connects on demand, sends the bytes and has ReadAnswer cut one answer out
 * of buffer_, which Fill tops up from the socket until deadline_. The connection outlives a
 * request, so fd_ and buffer_ belong together and Close resets both. Nothing locks them, so one
 * client object serves one thread at a time.
 */
#include "LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testkit/QueryLineText.h"
#include "wire/WireCodec.h"

namespace lumoreco::bench {

using Clock = std::chrono::steady_clock;

int ConnectFrom(int port, const std::string& source) {
    const bool v6 = source.find(':') != std::string::npos;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // 300000 µs, so 300 ms. On Linux the send time-out bounds connect as well, which is why it is
    // set before connecting.
    timeval limit{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_storage from{};
    sockaddr_storage to{};
    socklen_t length = 0;
    if (v6) {
        auto& f = reinterpret_cast<sockaddr_in6&>(from);
        auto& t = reinterpret_cast<sockaddr_in6&>(to);
        f.sin6_family = t.sin6_family = AF_INET6;
        inet_pton(AF_INET6, source.c_str(), &f.sin6_addr);
        inet_pton(AF_INET6, kIpv6ServerAddress, &t.sin6_addr);
        t.sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in6);
    } else {
        auto& f = reinterpret_cast<sockaddr_in&>(from);
        auto& t = reinterpret_cast<sockaddr_in&>(to);
        f.sin_family = t.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &f.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &t.sin_addr);
        t.sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof(sockaddr_in);
    }
    // The port in from stays 0, so the kernel picks a free one. The bind has to precede connect,
    // which would otherwise choose the source address itself.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), length) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only a part, so the loop resumes at sent. MSG_NOSIGNAL makes a connection
        // closed by the peer an error here instead of a SIGPIPE, which would end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string Post(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: bench\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

int LoopbackClient::Request(const std::string& request, std::string* body) {
    // The second attempt serves a kept connection that the server has closed meanwhile: the read
    // ends early, Close drops the socket and the next turn connects afresh. A read that used up
    // its time has passed deadline_ and is not repeated. The server may thus see the same request
    // twice.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd_ < 0) fd_ = ConnectFrom(port_, source_);
        if (fd_ < 0) return 0;
        if (SendAll(fd_, request)) {
            const int status = ReadAnswer(body);
            if (status != 0) return status;
        }
        Close();
        if (Clock::now() >= deadline_) return 0;
    }
    return 0;
}

void LoopbackClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Leftover bytes of the old connection would be read as the start of the next answer.
    buffer_.clear();
}

bool LoopbackClient::Fill() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    // The limit covers the whole answer, not each read, so bytes that trickle in cannot extend it.
    // Less than a millisecond left counts as none.
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
}

int LoopbackClient::ReadAnswer(std::string* body) {
    deadline_ = Clock::now() + timeout_;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill()) return 0;
    }
    // In "HTTP/1.1 200" the status starts at offset 9. A shorter header gives 0, which Request
    // takes as no answer.
    const int status = buffer_.size() > 12 ? std::atoi(buffer_.c_str() + 9) : 0;
    size_t length = 0;
    const size_t at = buffer_.find("Content-Length: ");
    // The position must lie before the blank line, or the same text inside a body would count as
    // the header. Without the header the body is taken as empty.
    if (at != std::string::npos && at < end) length = std::strtoul(buffer_.c_str() + at + 16, nullptr, 10);
    while (buffer_.size() < end + 4 + length) {
        if (!Fill()) return 0;
    }
    const bool closing = buffer_.substr(0, end).find("Connection: close") != std::string::npos;
    if (body != nullptr) *body = buffer_.substr(end + 4, length);
    // With end = 100 and length = 50, 154 bytes go; whatever follows stays as the start of the
    // next answer.
    buffer_.erase(0, end + 4 + length);
    if (closing) Close();
    return status;
}

std::string BenchFingerprintLine(uint32_t sig1, uint32_t sig2, const std::vector<uint32_t>& words) {
    testkit::LineFacts file;
    file.title = "T";
    file.artist = "A";
    file.album = "B";
    file.valueA = 240;
    file.valueB = 192;
    file.size = 4000000;
    file.name = "f.ogg";
    file.sig1 = sig1;
    file.sig2 = sig2;
    return testkit::FingerprintLine("bench,1,0", file, words);
}

std::vector<std::string> AnswerLines(const std::string& body) {
    std::string text;
    std::vector<std::string> lines;
    // A body that cannot be decoded gives no lines. Only text ended by a newline counts: "a\nb\nc"
    // gives a and b.
    if (!server::DecodeRequestBody(body, text)) return lines;
    size_t start = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\n') {
            lines.push_back(text.substr(start, k - start));
            start = k + 1;
        }
    }
    return lines;
}

int StartServe(testkit::ChildProcess& server, const std::vector<std::string>& argv,
               const std::string& portFile, const std::string& logFile) {
    // A port file left by an earlier run would be read as this server's port.
    std::filesystem::remove(portFile);
    testkit::ChildOptions options;
    options.stderrFile = logFile;
    if (!server.Start(argv, options)) return 0;
    int port = 0;
    for (int k = 0; k < 200 && port == 0; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(portFile);
        in >> port;
    }
    return port;
}

size_t ResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // strtoul skips the padding after the six characters of the label and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

}  // namespace lumoreco::bench
