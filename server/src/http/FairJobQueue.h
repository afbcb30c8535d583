// The order in which parked requests are answered: in turn, one client after another, and no
// client with more than a few being answered at once. A client with many connections (or one
// that sends costly requests back to back) then waits behind itself, not in front of everyone
// else: each other client's next request is taken before its second.
#ifndef LUMORECO_SERVER_HTTP_FAIR_JOB_QUEUE_H
#define LUMORECO_SERVER_HTTP_FAIR_JOB_QUEUE_H

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace lumoreco::server {

template <typename Job>
class FairJobQueue {
public:
    explicit FairJobQueue(size_t perClient) : perClient_(perClient > 0 ? perClient : 1) {}

    void Push(const std::string& client, Job job) {
        Client& c = clients_[client];
        c.waiting.push_back(std::move(job));
        ++waiting_;
        Offer(client, c);
    }

    // The next job in turn with its client, if any client below its limit has one.
    std::optional<std::pair<std::string, Job>> Take() {
        if (turn_.empty()) return std::nullopt;
        std::string client = std::move(turn_.front());
        turn_.pop_front();
        Client& c = clients_[client];
        c.inTurn = false;
        Job job = std::move(c.waiting.front());
        c.waiting.pop_front();
        --waiting_;
        ++c.running;
        Offer(client, c);
        return std::make_pair(std::move(client), std::move(job));
    }

    // A job that Take gave has been answered.
    void Done(const std::string& client) {
        const auto it = clients_.find(client);
        if (it == clients_.end()) return;
        --it->second.running;
        if (it->second.running == 0 && it->second.waiting.empty()) {
            clients_.erase(it);
            return;
        }
        Offer(client, it->second);
    }

    size_t Waiting() const { return waiting_; }
    bool Ready() const { return !turn_.empty(); }  // Take would give a job

private:
    struct Client {
        std::deque<Job> waiting;
        size_t running = 0;
        bool inTurn = false;
    };

    // Puts the client at the end of the turn when it has a job that may start.
    void Offer(const std::string& name, Client& c) {
        if (!c.inTurn && !c.waiting.empty() && c.running < perClient_) {
            c.inTurn = true;
            turn_.push_back(name);
        }
    }

    size_t perClient_;
    size_t waiting_ = 0;
    std::unordered_map<std::string, Client> clients_;
    std::deque<std::string> turn_;
};

}  // namespace lumoreco::server

#endif
