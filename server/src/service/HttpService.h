// The recognition service over HTTP. A POST to any path carries one encoded query body; the
// answer is the encoded answer text. GET /health answers "ok" and the number of indexed songs.
// A body that does not decode answers 400, one over the size or line limit 413, a failure of the
// catalogue 500, a request whose fingerprint lines could not be settled in time 503. A pool of
// worker threads serves the connections.
#ifndef LUMORECO_SERVER_SERVICE_HTTP_SERVICE_H
#define LUMORECO_SERVER_SERVICE_HTTP_SERVICE_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "service/RecognitionService.h"
#include "service/RequestLog.h"

namespace httplib {
class Server;
}

namespace lumoreco::server {

struct HttpSettings {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port, see Bind
    size_t threads = 4;
    size_t maxBodyBytes = size_t{4} << 20;
};

class HttpService {
public:
    HttpService(RecognitionService& service, HttpSettings settings, RequestLog& log);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds the listening socket; the port bound, or -1 with the reason in *error.
    int Bind(std::string* error);

    // Serves until Stop; false when the server could not run.
    bool Run();

    // From any thread, also before Run has started to accept.
    void Stop();

private:
    RecognitionService& service_;
    HttpSettings settings_;
    RequestLog& log_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> runActive_{false};
};

}  // namespace lumoreco::server

#endif
