// Drives the server's HTTP side in process: a server with a small catalogue runs on a loopback
// port of this process, and every input is written, as it is, on a fresh connection to it.
// Whatever the server sends back must be HTTP responses, and it must go on answering others:
// every so often a fresh client asks for /health. (A connection left with half a request is
// the time-outs' business; the fuzzer does not wait for them.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "catalogue/CatalogueStore.h"
#include "http/HttpService.h"
#include "service/RecognitionService.h"
#include "service/RequestLog.h"

namespace {

using namespace lumoreco::server;
using Clock = std::chrono::steady_clock;

struct InProcessServer {
    // The server's log, thrown away unless HTTP_FUZZ_LOG names a file for it.
    std::ofstream logFile{std::getenv("HTTP_FUZZ_LOG") != nullptr ? std::getenv("HTTP_FUZZ_LOG")
                                                                  : "/dev/null"};
    RequestLog log{logFile};
    std::unique_ptr<CatalogueStore> store;
    std::unique_ptr<RecognitionService> recognition;
    std::unique_ptr<HttpService> http;
    std::thread runner;
    int port = -1;
};

// Made once and never torn down: libFuzzer ends the process.
InProcessServer& Server() {
    static InProcessServer* server = [] {
        auto* s = new InProcessServer();
        char folder[] = "/tmp/lumoreco-http-fuzz-XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        s->store = OpenCatalogue(std::string(folder) + "/c.db", OpenMode::CreateIfMissing);
        SongInput song;
        song.fields.path = "/m/a.mp3";
        song.fields.title = "Song";
        song.hasSignature = true;
        song.sig1 = 0x1a2b;
        song.sig2 = 0xff;
        uint32_t w = 0x9e3779b9u;
        for (int k = 0; k < 600; ++k) {
            w ^= (w << 13) ^ (w >> 7) ^ static_cast<uint32_t>(k);
            song.fingerprint.push_back(w | 1u);
        }
        s->store->PutSong(song, nullptr);
        ServiceSettings settings;
        settings.maxLinesPerQuery = 50;
        s->recognition = std::make_unique<RecognitionService>(*s->store, settings);
        HttpSettings http;
        http.threads = 2;
        http.ioThreads = 1;
        http.head.maxBodyBytes = 16384;
        http.connection.maxPerAddress = 1000;
        http.connection.maxPerNetwork = 1000;
        http.connection.requestTimeout = std::chrono::seconds(2);
        http.idleTimeout = std::chrono::seconds(1);
        s->http = std::make_unique<HttpService>(*s->recognition, http, s->log);
        s->port = s->http->Bind(nullptr);
        if (s->port <= 0) std::abort();
        s->runner = std::thread([s] { s->http->Run(); });
        return s;
    }();
    return *server;
}

// Sends bytes on a new connection and reads what comes back until the server closes it or has
// been silent for a moment. With halfClose the sending side is closed after the bytes; the
// server may then take the connection for abandoned and drop an answer it was about to send.
std::string RoundTrip(int port, const uint8_t* data, size_t size, std::chrono::milliseconds quiet,
                      bool halfClose) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server closed early: allowed
        sent += static_cast<size_t>(n);
    }
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::string received;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return received;
}

void CheckResponses(const std::string& bytes) {
    if (bytes.empty()) return;
    if (bytes.compare(0, 9, "HTTP/1.1 ") != 0) {
        std::fprintf(stderr, "not an HTTP response: %.40s\n", bytes.c_str());
        std::abort();
    }
    const int status = std::atoi(bytes.c_str() + 9);
    if (status < 100 || status > 599) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InProcessServer& server = Server();
    CheckResponses(RoundTrip(server.port, data, size, std::chrono::milliseconds(10), true));
    static unsigned runs = 0;
    if (++runs % 64 == 0) {
        static const char kHealth[] = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        const std::string answer = RoundTrip(server.port, reinterpret_cast<const uint8_t*>(kHealth),
                                             sizeof kHealth - 1, std::chrono::milliseconds(5000), false);
        if (answer.compare(0, 12, "HTTP/1.1 200") != 0) {
            std::fprintf(stderr, "the server stopped answering: %.60s\n", answer.c_str());
            std::abort();
        }
    }
    return 0;
}
