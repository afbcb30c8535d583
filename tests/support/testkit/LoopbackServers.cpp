/*
 * Runs an HTTP server on its own thread, and holds raw sockets whose ports refuse or stall a
 * client. The server is set up in a fixed order: routes, bind, thread, then a wait until it runs.
 * Its destructor stops it before joining the thread. The raw sockets share one helper that binds
 * them, and stay open as long as their objects to keep the port taken.
 */
#include "testkit/LoopbackServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace lumoreco::testkit {

namespace {

// A TCP socket bound to a free port of 127.0.0.1; its port goes to *port.
int BoundLoopbackSocket(int* port) {
    // Close-on-exec keeps programs a test starts from inheriting the socket and holding the port
    // after close.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the choice back.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes,
                               std::unique_ptr<httplib::Server> server, const char* scheme)
    : server_(server ? std::move(server) : std::make_unique<httplib::Server>()), scheme_(scheme) {
    routes(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Thrown before the thread starts, since destroying a joinable std::thread would terminate the
    // program.
    if (port_ <= 0) throw std::runtime_error("cannot bind the loopback server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a server that already runs; waiting here lets the destructor rely on it.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    // Returns once listen_after_bind has ended; server_ must outlive that call.
    thread_.join();
}

std::string LoopbackServer::Url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

RefusingPort::RefusingPort() { fd_ = BoundLoopbackSocket(&port_); }
RefusingPort::~RefusingPort() { close(fd_); }

StalledListener::StalledListener() {
    fd_ = BoundLoopbackSocket(&port_);
    if (listen(fd_, 16) != 0) {
        // A constructor that throws gets no destructor call, so the socket is closed here.
        close(fd_);
        throw std::runtime_error("listen failed");
    }
}
StalledListener::~StalledListener() { close(fd_); }

}  // namespace lumoreco::testkit
