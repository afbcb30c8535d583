// The order in which the answering workers take their jobs (a turn of a parked request's
// lines): fair by the answering time each client takes, and, while others wait, no client with
// more than a few being answered at once; a client alone may have every worker. Each job gets a
// start tag when it arrives: the later of the queue's present and the end of its client's
// previous job, reckoned with what that client's jobs have lately cost. The job with the
// smallest tag goes first. A client whose requests are cheap (one signature line) is then
// answered almost at once, while one that sends costly requests back to back, or many at a
// time, waits behind itself rather than in front of everyone else.
#ifndef LUMORECO_SERVER_HTTP_FAIR_JOB_QUEUE_H
#define LUMORECO_SERVER_HTTP_FAIR_JOB_QUEUE_H

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace lumoreco::server {

template <typename Job>
class FairJobQueue {
public:
    // Costs are in any unit (the server gives seconds); firstCost is what a new client's first
    // job is reckoned to cost.
    explicit FairJobQueue(size_t perClient, double firstCost = 1e-4)
        : perClient_(perClient > 0 ? perClient : 1), firstCost_(firstCost) {}

    void Push(const std::string& client, Job job) {
        Client& c = clients_.try_emplace(client, firstCost_).first->second;
        const double start = std::max(now_, c.finish);
        c.finish = start + c.cost;
        c.tags.push_back({start, sequence_++});
        c.waiting.push_back(std::move(job));
        ++waiting_;
        Offer(client, c);
    }

    // The job with the smallest tag among clients below their limit, with its client; when no
    // such client waits, the smallest among those at their limit, so that no worker idles while
    // a job waits.
    std::optional<std::pair<std::string, Job>> Take() {
        auto& from = !ready_.empty() ? ready_ : capped_;
        if (from.empty()) return std::nullopt;
        const auto first = from.begin();
        std::string client = std::get<2>(*first);
        from.erase(first);
        Client& c = clients_.at(client);
        c.offered = nullptr;
        now_ = std::max(now_, c.tags.front().start);
        c.tags.pop_front();
        Job job = std::move(c.waiting.front());
        c.waiting.pop_front();
        --waiting_;
        ++c.running;
        Offer(client, c);
        return std::make_pair(std::move(client), std::move(job));
    }

    // A job that Take gave has been answered, at this cost.
    void Done(const std::string& client, double cost) {
        const auto it = clients_.find(client);
        if (it == clients_.end()) return;
        Client& c = it->second;
        Charge(c, cost);
        if (c.running == 0 && c.waiting.empty() && c.finish <= now_) {
            // Nothing of it is left that a new job's tag would depend on.
            clients_.erase(it);
            return;
        }
        Offer(client, c);
    }

    // A job that Take gave has had a turn, at this cost, and needs another. It is tagged like a
    // new job of its client's, so it waits behind other clients as one would; among its
    // client's own it goes first, so that a client's requests end one after another rather
    // than all late together.
    void Again(const std::string& client, double cost, Job job) {
        Client& c = clients_.try_emplace(client, firstCost_).first->second;
        if (c.running > 0) Charge(c, cost);
        const double start = std::max(now_, c.finish);
        c.finish = start + c.cost;
        // The client's tags stay in their order; the job takes the first of them.
        c.tags.push_back({start, sequence_++});
        c.waiting.push_front(std::move(job));
        ++waiting_;
        // The first tag is what it was, if the client had others waiting; the limit may now put
        // it elsewhere.
        Offer(client, c);
    }

    size_t Waiting() const { return waiting_; }
    bool Ready() const { return waiting_ > 0; }  // Take would give a job

private:
    struct Tag {
        double start;
        unsigned long long sequence;  // equal tags go in the order they came
    };
    struct Client {
        explicit Client(double firstCost) : cost(firstCost) {}
        // Its waiting jobs in the order they go, and their tags in the order they came; the
        // first job takes the first tag.
        std::deque<Job> waiting;
        std::deque<Tag> tags;
        size_t running = 0;
        double cost;
        double finish = 0;              // where the client's last queued job is reckoned to end
        const void* offered = nullptr;  // the set its first job is in: ready_, capped_ or none
    };
    using Offers = std::set<std::tuple<double, unsigned long long, std::string>>;

    void Charge(Client& c, double cost) {
        --c.running;
        // Lately, not forever: a client's cost follows what it sends now.
        c.cost = 0.5 * c.cost + 0.5 * cost;
    }

    // Puts the client's first job where Take looks for it: below the client's limit or at it.
    void Offer(const std::string& name, Client& c) {
        if (c.waiting.empty()) return;
        Offers& to = c.running < perClient_ ? ready_ : capped_;
        if (c.offered == &to) return;
        const auto entry = std::make_tuple(c.tags.front().start, c.tags.front().sequence, name);
        if (c.offered != nullptr) (c.offered == &ready_ ? ready_ : capped_).erase(entry);
        to.insert(entry);
        c.offered = &to;
    }

    size_t perClient_;
    double firstCost_;
    double now_ = 0;  // the start tag of the job taken last
    size_t waiting_ = 0;
    std::unordered_map<std::string, Client> clients_;
    unsigned long long sequence_ = 0;
    // The first job's tag of each client with a job waiting: below its limit, and at it.
    Offers ready_;
    Offers capped_;
};

}  // namespace lumoreco::server

#endif
