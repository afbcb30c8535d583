// Arbitrary request bodies through the server's answering path: the body decoder, the line
// splitter, the query-line parser, the recognition rules and the answer builder, against a
// small catalogue held in memory. The first byte chooses whether the rest is an encoded body,
// as it arrives off the wire, or decoded text. Whatever comes in, an answered request has one
// answer line per query line, each a code the client knows within the client's line length,
// and the answer survives its encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
#include "service/RecognitionService.h"
#include "wire/QueryLineParser.h"
#include "wire/WireCodec.h"

namespace {

using lumoreco::server::CatalogueCheck;
using lumoreco::server::CatalogueStore;
using lumoreco::server::Claim;
using lumoreco::server::FileStamp;
using lumoreco::server::LearningRules;
using lumoreco::server::LearnOutcome;
using lumoreco::server::PutOutcome;
using lumoreco::server::SignatureEntry;
using lumoreco::server::SignatureOrigin;
using lumoreco::server::SongFields;
using lumoreco::server::SongInput;

// Three songs, whose fields carry what the builder has to clean and cut: tabs, line ends, zero
// bytes, long texts, a UTF-8 sequence at the cut. Signatures 1,1 to 3,3.
class MemoryCatalogue final : public CatalogueStore {
public:
    MemoryCatalogue() {
        for (uint32_t id = 1; id <= 3; ++id) {
            SongFields f;
            f.id = id;
            f.title = std::string(120, 'T') + "\xc3\xa9\xc3\xa9\t\r\n" + std::string(1, '\0') + "x";
            f.artist = "Artist\t" + std::to_string(id);
            f.album = std::string(300, 'A');
            f.year = "2001";
            f.track = "7";
            f.genre = std::string(200, 'G');
            f.comment = std::string(500, '\n');
            f.durationSec = 240;
            songs_[id] = f;
            signatures_[{id, id}] = id;
        }
    }

    PutOutcome PutSong(const SongInput&, uint32_t*) override { std::abort(); }
    std::optional<SignatureEntry> LookUpSignature(uint32_t sig1, uint32_t sig2) override {
        const auto it = signatures_.find({sig1, sig2});
        if (it == signatures_.end()) return std::nullopt;
        return SignatureEntry{songs_.at(it->second), SignatureOrigin::Ingested};
    }
    std::optional<SongFields> LookUpClaim(const std::string& client, uint32_t sig1, uint32_t sig2) override {
        const auto it = claims_.find({client, sig1, sig2});
        if (it == claims_.end()) return std::nullopt;
        return songs_.at(it->second);
    }
    std::optional<SongFields> GetSong(uint32_t id) override {
        const auto it = songs_.find(id);
        if (it == songs_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<LearnOutcome> LearnSignatures(const std::vector<Claim>& claims,
                                              const LearningRules&) override {
        std::vector<LearnOutcome> outcomes;
        for (const Claim& claim : claims) {
            if (claims_.size() > 10000) claims_.clear();
            claims_[{claim.client, claim.sig1, claim.sig2}] = claim.songId;
            outcomes.push_back(LearnOutcome::Claimed);
        }
        return outcomes;
    }
    std::optional<FileStamp> StampOf(const std::string&) override { return std::nullopt; }
    void ForEachFingerprint(
        const std::function<void(uint32_t id, std::vector<uint32_t> words)>& fn) override {
        for (uint32_t id = 1; id <= 3; ++id) fn(id, lumoreco::testkit::WalkFingerprint(id, 900));
    }
    int64_t ChangeCounter() override { return 1; }
    size_t SongCount() override { return songs_.size(); }
    CatalogueCheck Check(uint64_t) override { return {}; }

private:
    std::map<uint32_t, SongFields> songs_;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> signatures_;
    std::map<std::tuple<std::string, uint32_t, uint32_t>, uint32_t> claims_;
};

lumoreco::server::RecognitionService& Service() {
    static MemoryCatalogue catalogue;
    static lumoreco::server::RecognitionService service(catalogue, [] {
        lumoreco::server::ServiceSettings settings;
        settings.maxLinesPerQuery = 200;
        return settings;
    }());
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumoreco::server;
    if (size == 0) return 0;
    const bool encoded = (data[0] & 1) != 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string text = input;
    if (encoded && !DecodeRequestBody(input, text)) return 0;

    std::string answer;
    QueryStats stats;
    const QueryStatus status =
        Service().Answer(MakeRequestContext("192.0.2.1", std::chrono::hours(1)), text, answer, stats);
    if (status == QueryStatus::TooManyLines) {
        if (stats.lines <= 200) std::abort();
        return 0;
    }
    if (status != QueryStatus::Ok) std::abort();  // no deadline can pass within the hour

    // One answer line per query line, each ended by a line feed.
    const size_t queryLines = SplitQueryLines(text).size();
    if (stats.lines != queryLines || stats.found + stats.unknown + stats.open != queryLines) std::abort();
    size_t answerLines = 0;
    size_t start = 0;
    for (size_t at = answer.find('\n'); at != std::string::npos; at = answer.find('\n', start)) {
        const std::string_view line(answer.data() + start, at - start);
        if (line.empty() || (line[0] != '0' && line[0] != '1' && line[0] != '2')) std::abort();
        if (line.size() > 1 && line[0] != '1') std::abort();
        if (line.size() + 1 > 1024) std::abort();
        if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            std::abort();
        ++answerLines;
        start = at + 1;
    }
    if (start != answer.size() || answerLines != queryLines) std::abort();

    std::string back;
    if (!DecodeRequestBody(EncodeAnswerText(answer), back) || back != answer) std::abort();
    return 0;
}
