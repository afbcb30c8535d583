// A client that sends exactly the bytes a test gives it, for requests no client library would
// send: ambiguous framing, trickled heads, pipelined requests, floods. Loopback only; every
// read has a time limit, so a test never hangs on a server that fails to answer.
#ifndef LUMORECO_TESTS_SERVER_RAW_HTTP_H
#define LUMORECO_TESTS_SERVER_RAW_HTTP_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace lumoreco::testkit {

class RawConnection {
public:
    // Connects to 127.0.0.1:port from the loopback address source (any of 127.0.0.0/8, so that
    // a test can be several clients).
    RawConnection(int port, const char* source = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return connected_; }

    // false once the server has closed its side (the write fails).
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    // Everything the server sends within the time, and whether it closed the connection.
    struct Received {
        std::string bytes;
        bool closed = false;
    };
    Received Read(std::chrono::milliseconds within, size_t enough = std::string::npos) {
        Received r;
        const auto end = std::chrono::steady_clock::now() + within;
        while (r.bytes.size() < enough) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                r.closed = true;
                break;
            }
            r.bytes.append(buffer, static_cast<size_t>(n));
        }
        return r;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The status codes of the responses in bytes, in order.
inline std::vector<int> StatusCodes(const std::string& bytes) {
    std::vector<int> codes;
    for (size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) {
        codes.push_back(std::atoi(bytes.c_str() + at + 9));
    }
    return codes;
}

}  // namespace lumoreco::testkit

#endif
