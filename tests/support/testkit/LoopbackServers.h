// Servers on 127.0.0.1 for the request manager tests: a cpp-httplib server with the test's
// routes, and two sockets that misbehave on purpose.
#ifndef LUMORECO_TESTKIT_LOOPBACK_SERVERS_H
#define LUMORECO_TESTKIT_LOOPBACK_SERVERS_H

#include <httplib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumoreco::testkit {

// Serves on a free port from construction until destruction. The socket listens before the
// constructor returns, so a request made right away waits in the backlog rather than failing.
class LoopbackServer {
public:
    // routes installs the handlers; server is a plain httplib::Server unless given.
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes,
                            std::unique_ptr<httplib::Server> server = nullptr, const char* scheme = "http");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string Url(const std::string& path) const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    int port_ = -1;
    std::thread thread_;
};

// A socket that is bound but never listens: a connection to its port is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

// A socket that listens but never accepts: the kernel completes the connection and takes the
// request, and no answer ever comes.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

}  // namespace lumoreco::testkit

#endif
