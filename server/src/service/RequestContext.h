// Who asked and until when. The HTTP layer makes one per request: the client's address, which
// what the client teaches is attributed to and which scopes what the server remembers about its
// files, and the moment past which answering stops working on lines it has not settled.
#ifndef LUMORECO_SERVER_SERVICE_REQUEST_CONTEXT_H
#define LUMORECO_SERVER_SERVICE_REQUEST_CONTEXT_H

#include <chrono>
#include <string>
#include <utility>

namespace lumoreco::server {

struct RequestContext {
    using Clock = std::chrono::steady_clock;

    // The address the request is attributed to, as text (an IPv4 or IPv6 address). Empty for
    // callers that have none, which then share one anonymous client.
    std::string clientAddress;
    // Past this, signature lines not yet answered answer "open" and a fingerprint line that
    // has not been settled fails the request. The default never passes.
    Clock::time_point deadline = Clock::time_point::max();

    bool Expired(Clock::time_point now = Clock::now()) const { return now >= deadline; }
};

// How long answering one request may take when its caller sets no deadline of its own.
inline constexpr std::chrono::milliseconds kDefaultAnswerBudget{10000};

inline RequestContext MakeRequestContext(
    std::string clientAddress, std::chrono::milliseconds budget = kDefaultAnswerBudget,
    RequestContext::Clock::time_point start = RequestContext::Clock::now()) {
    RequestContext context;
    context.clientAddress = std::move(clientAddress);
    context.deadline = start + budget;
    return context;
}

}  // namespace lumoreco::server

#endif
