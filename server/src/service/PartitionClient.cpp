/*
 * Sends one request body to every partition server at once over libcurl's multi interface and
 * accepts the answers only if all of them arrive in time and together cover each partition exactly
 * once. MatchAll leaves the search itself to SearchPartitions and gives it Ask as the way to reach
 * the servers; Probe uses Ask with no fingerprints. The curl handles live in rounds: a call takes
 * one from an idle list or creates it, has it to itself while the transfers run, and gives it back
 * for the next call.
 */
#include "service/PartitionClient.h"

#include <curl/curl.h>

#include <algorithm>

#include "service/PartitionedSearch.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {

namespace {

using Clock = RequestContext::Clock;

// An answer is a header line and at most about 250 characters per candidate set (with its
// blocks), of which a fingerprint's search over time scales sends the most, encoded; anything
// much longer is not a partition's answer.
size_t AnswerByteLimit(size_t fingerprints) {
    // Without fingerprints, as when probing, the limit is just the 4096 bytes allowed for the
    // header line.
    return 4096 + fingerprints * 256 * kMaxPartitionScales * (kMaxPartitionVoted + 1);
}

// What one partition has sent so far, filled by Receive while the transfer runs.
struct Transfer {
    std::string received;
    size_t limit = 0;
    bool overflow = false;
};

size_t Receive(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Tested before appending, so received never grows past limit. Returning fewer bytes than were
    // given makes libcurl fail the transfer; the overflow flag lets Ask tell this from other
    // failures.
    if (t->received.size() + bytes > t->limit) {
        t->overflow = true;
        return 0;  // ends the transfer
    }
    t->received.append(data, bytes);
    return bytes;
}

}  // namespace

// Splits the list at commas and refuses empty entries, since they lack the scheme: an empty list
// or a trailing comma is an error. On failure urls keeps the entries read before the bad one.
bool ParsePartitionUrls(const std::string& list, std::vector<std::string>& urls, std::string& error) {
    urls.clear();
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        const std::string url = list.substr(start, end - start);
        if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
            error = "'" + url + "' is not an http:// URL";
            return false;
        }
        if (std::find(urls.begin(), urls.end(), url) != urls.end()) {
            error = url + " is named twice";
            return false;
        }
        urls.push_back(url);
        start = end + 1;
    }
    return true;
}

// The handles for one call of Ask: an easy handle and a Transfer per URL, at the same position as
// in urls_. The multi handle keeps connections open between calls, so a reused round can skip
// connecting again.
struct PartitionClient::Round {
    CURLM* multi = nullptr;
    std::vector<CURL*> easy;
    std::vector<Transfer> transfers;

    explicit Round(size_t partitions) : multi(curl_multi_init()), transfers(partitions) {
        for (size_t k = 0; k < partitions; ++k) easy.push_back(curl_easy_init());
    }
    ~Round() {
        for (CURL* e : easy) curl_easy_cleanup(e);
        if (multi != nullptr) curl_multi_cleanup(multi);
    }
    // The constructor cannot report a failed curl init, so Ask tests this before using the
    // handles.
    bool Usable() const {
        return multi != nullptr &&
               std::none_of(easy.begin(), easy.end(), [](CURL* e) { return e == nullptr; });
    }
};

PartitionClient::PartitionClient(std::vector<std::string> urls, std::chrono::milliseconds timeout,
                                 matching::MatcherParams matcher)
    : urls_(std::move(urls)),
      timeout_(timeout),
      matcher_(std::move(matcher)),
      songs_(new std::atomic<size_t>[urls_.size()]) {
    // Comes before any round exists, since rounds are only created on demand in TakeRound.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (size_t k = 0; k < urls_.size(); ++k) songs_[k] = 0;
}

PartitionClient::~PartitionClient() {
    // The rounds' handles must be cleaned up before libcurl's global state goes; left to the
    // member's own destruction, they would go after it.
    idle_.clear();
    curl_global_cleanup();
}

// Only the list is touched under the lock; a new round is set up outside it. The list grows to at
// most the number of calls that ran at the same time.
std::unique_ptr<PartitionClient::Round> PartitionClient::TakeRound() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            auto round = std::move(idle_.back());
            idle_.pop_back();
            return round;
        }
    }
    return std::make_unique<Round>(urls_.size());
}

void PartitionClient::GiveBack(std::unique_ptr<Round> round) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(round));
}

// Adds up what each URL last reported. A URL that has not answered yet counts as 0.
size_t PartitionClient::IndexedSongs() const {
    size_t total = 0;
    for (size_t k = 0; k < urls_.size(); ++k) total += songs_[k];
    return total;
}

// Fills answers in the order of urls_, not of partition numbers. On false, failure says why and
// answers must not be used, as it may be partly filled.
bool PartitionClient::Ask(const RequestContext& context, const std::vector<PartitionQuery>& fingerprints,
                          std::vector<PartitionAnswer>& answers, std::string& failure) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point deadline = std::min(context.deadline, now + timeout_);
    if (deadline <= now) {
        failure = "no time left to ask the partitions";
        return false;
    }
    // Less than a millisecond left, say 0.4 ms, is cut to 0, which libcurl takes as no timeout at
    // all; hence at least 1.
    const long remainingMs = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
    // All transfers send from this one buffer. CURLOPT_POSTFIELDS does not copy it, so it has to
    // live until the handles are taken off the multi handle.
    const std::string body = EncodeAnswerText(FormatPartitionRequest(fingerprints));
    if (body.empty()) {
        failure = "out of memory";
        return false;
    }
    std::unique_ptr<Round> round = TakeRound();
    if (!round->Usable()) {
        failure = "libcurl could not be set up";
        return false;
    }
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/plain");
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    if (!context.clientAddress.empty()) {
        headers = curl_slist_append(headers, ("X-Forwarded-For: " + context.clientAddress).c_str());
    }
    for (size_t k = 0; k < urls_.size(); ++k) {
        CURL* e = round->easy[k];
        Transfer& t = round->transfers[k];
        // A reused round still holds the text and the overflow flag of its last call.
        t = Transfer();
        t.limit = AnswerByteLimit(fingerprints.size());
        curl_easy_setopt(e, CURLOPT_URL, urls_[k].c_str());
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Receive);
        // The address stays valid because transfers gets its size in the constructor and is not
        // resized.
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, remainingMs);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, remainingMs);
        // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // The URL's position travels in the pointer itself, to be read back when the transfer's
        // message arrives.
        curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(k));
        curl_multi_add_handle(round->multi, e);
    }
    // A transfer that has left no message when the loop below ends counts as timed out.
    std::vector<CURLcode> results(urls_.size(), CURLE_OPERATION_TIMEDOUT);
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(round->multi, &running) != CURLM_OK) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (running == 0 || left <= 0) break;
        // Returns early on socket activity and sleeps at most a second, or until the deadline if
        // that is nearer.
        curl_multi_poll(round->multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(round->multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* privateData = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
        const auto k = reinterpret_cast<size_t>(privateData);
        if (k < results.size()) results[k] = message->data.result;
    }
    answers.assign(urls_.size(), PartitionAnswer());
    bool ok = true;
    // As many answers as URLs, each with a different number below that count, must name every
    // partition once. With three URLs, 2, 0, 1 is accepted in any order, while 0, 1, 1 is refused
    // at the third.
    std::vector<bool> seen(urls_.size(), false);
    for (size_t k = 0; k < urls_.size() && ok; ++k) {
        CURL* e = round->easy[k];
        const Transfer& t = round->transfers[k];
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        std::string text;
        std::string why;
        // Overflow is tested first, because such a transfer also ends with a curl error that would
        // hide the reason.
        if (t.overflow) {
            why = "answered more than a partition answer holds";
        } else if (results[k] != CURLE_OK) {
            why = curl_easy_strerror(results[k]);
        } else if (status != 200) {
            why = "answered HTTP " + std::to_string(status);
        } else if (!DecodeRequestBody(t.received, text, &why) ||
                   !ParsePartitionAnswer(text, fingerprints.size(), answers[k], why)) {
            why = "answered what is not a partition answer: " + why;
        } else if (answers[k].partition >= urls_.size()) {
            why = "serves partition " + std::to_string(answers[k].partition) + ", but this front knows " +
                  std::to_string(urls_.size()) + " partitions";
        } else if (seen[answers[k].partition]) {
            why = "serves partition " + std::to_string(answers[k].partition) + ", as another URL does";
        }
        if (!why.empty()) {
            failure = "partition " + urls_[k] + ": " + why;
            ok = false;
            break;
        }
        seen[answers[k].partition] = true;
        // Stored as soon as this answer is accepted, even if a later URL then fails the call.
        songs_[k] = answers[k].indexedSongs;
    }
    // Also ends transfers still running at the deadline, so that nothing writes into the round or
    // reads the body afterwards. A handle must be off the multi handle before the next call can
    // add it again.
    for (CURL* e : round->easy) curl_multi_remove_handle(round->multi, e);
    for (CURL* e : round->easy) {
        // The body, the header list and the transfer go with this round.
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
    }
    curl_slist_free_all(headers);
    GiveBack(std::move(round));
    return ok;
}

bool PartitionClient::MatchAll(const RequestContext& context,
                               const std::vector<std::vector<uint32_t>>& fingerprints,
                               std::vector<PartitionMatch>& best, std::string& failure) {
    // Each question the search asks gets the time left until the request's deadline, capped by
    // timeout_, computed anew in Ask.
    const AskPartitions ask = [&](const std::vector<PartitionQuery>& queries,
                                  std::vector<PartitionAnswer>& answers,
                                  std::string& why) { return Ask(context, queries, answers, why); };
    return SearchPartitions(fingerprints, matcher_, ask, best, failure);
}

std::string PartitionClient::Probe() {
    std::vector<PartitionAnswer> answers;
    std::string failure;
    // A request without fingerprints still makes each partition state its number and song count,
    // and so also refreshes what IndexedSongs adds up.
    if (!Ask(RequestContext(), {}, answers, failure)) return "not every partition answers: " + failure;
    std::string line;
    for (size_t k = 0; k < urls_.size(); ++k) {
        line += (line.empty() ? "" : ", ") + std::string("partition ") +
                std::to_string(answers[k].partition) + " (" + std::to_string(answers[k].indexedSongs) +
                " songs) at " + urls_[k];
    }
    return line;
}

}  // namespace lumoreco::server
