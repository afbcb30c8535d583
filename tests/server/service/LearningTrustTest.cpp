// What an attacker who holds a few networks and a copy of the victim's file can do to the
// answers of everyone else: poison the file's signature, take a confirmed binding over, or push
// confirmed bindings out of their bounds. Each attack runs against the same catalogue and the
// same clients as a run without it; every client outside the attacker's networks must be told
// exactly what it is told without the attack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "service/RecognitionService.h"
#include "testkit/Lines.h"
#include "testkit/QueryLineText.h"

namespace lumoreco::server {
namespace {

using namespace testkit;

constexpr uint32_t kVictimSig1 = 0x5151, kVictimSig2 = 0xAAAA;  // a re-encode of song 0
constexpr uint32_t kHonestSig = 0x6000;  // song 0's other encodings, confirmed by honest networks

// The first 256 words of song k with a few bits changed, as a re-encode gives them.
std::vector<uint32_t> ReEncoded(unsigned k) {
    auto words = WalkFingerprint(k, 900);
    words.resize(256);
    return Disturb(words, 0x01010101u, 2);
}

struct Attacker {
    const char* name;
    std::vector<std::string> addresses;
};

// count addresses spread over `networks` IPv4 /24s (or one IPv6 /48's /64s).
Attacker Addresses(const char* name, size_t count, size_t networks, bool ipv6 = false) {
    Attacker a{name, {}};
    for (size_t k = 0; k < count; ++k) {
        const size_t net = k % networks;
        const size_t host = k / networks + 1;
        a.addresses.push_back(ipv6 ? "2001:db8:66:" + std::to_string(k + 1) + "::" + std::to_string(host)
                                   : "203.0." + std::to_string(113 + net) + "." + std::to_string(host));
    }
    return a;
}

enum class Attack { None, Poison, Rebind, Evict };

class LearningTrust : public ::testing::Test {
protected:
    // A fresh catalogue and service; honest networks confirm song 0's other encodings, and
    // with `victimConfirmed` the victim's signature too; then the attack; then the outsiders
    // ask. Their answers, line by line.
    std::vector<std::string> Run(Attack attack, const Attacker& attacker, bool victimConfirmed) {
        TempFolder dir;
        auto store = OpenCatalogue(dir.File("c.db"), OpenMode::CreateIfMissing);
        for (unsigned k = 0; k < 3; ++k) {
            const std::string name(1, static_cast<char>('A' + k));
            store->PutSong(MakeSong("/m/" + name, name, 0x100 + k, 0x200 + k, WalkFingerprint(k, 900)),
                           &ids_[k]);
        }
        ServiceSettings settings;
        settings.verificationSeed = 12345;
        settings.learningQueue.maxDelay = std::chrono::milliseconds(0);
        RecognitionService service(*store, settings);
        const auto ask = [&](const std::string& client, const std::string& body) {
            std::string answer;
            QueryStats stats;
            EXPECT_EQ(service.Answer(MakeRequestContext(client), body, answer, stats), QueryStatus::Ok);
            return SplitLines(answer);
        };

        // Twelve honest networks, each with its own copy of the three other encodings and, when
        // asked for, of the victim's.
        for (size_t n = 0; n < 12; ++n) {
            std::string body;
            for (uint32_t s = 0; s < 3; ++s) body += FingerprintLine(kHonestSig + s, 1, ReEncoded(0));
            if (victimConfirmed) body += FingerprintLine(kVictimSig1, kVictimSig2, ReEncoded(0));
            ask("100.64." + std::to_string(n) + ".1", body);
        }
        service.FlushLearning();

        for (size_t round = 0; round < 2 && attack != Attack::None; ++round) {
            for (const std::string& address : attacker.addresses) {
                std::string body;
                if (attack == Attack::Poison || attack == Attack::Rebind) {
                    body = FingerprintLine(kVictimSig1, kVictimSig2, ReEncoded(1));
                } else {
                    // Song 0 flooded with signatures of no file, to push the honest ones out of
                    // its bounds.
                    // Twelve a request, past what one client may hold per song; 34 clients
                    // hold more than the song may.
                    for (uint32_t s = 0; s < 12; ++s) {
                        body +=
                            FingerprintLine(0x7000 + static_cast<uint32_t>(round * 12 + s),
                                            static_cast<uint32_t>(address.size() * 977 + s), ReEncoded(0));
                    }
                }
                ask(address, body);
            }
            service.FlushLearning();
        }

        // Twelve outsiders in networks of their own do what the client does: the signature
        // query, and the fingerprint query for what it left open.
        std::vector<std::string> told;
        for (size_t n = 0; n < 12; ++n) {
            const std::string outsider = "100.65." + std::to_string(n) + ".1";
            for (const uint32_t sig1 : {kVictimSig1, kHonestSig, kHonestSig + 1, kHonestSig + 2}) {
                const uint32_t sig2 = sig1 == kVictimSig1 ? kVictimSig2 : 1;
                const auto bySignature = ask(outsider, SignatureLine(sig1, sig2));
                told.push_back(outsider + " sig " + std::to_string(sig1) + ": " + bySignature.at(0));
                if (bySignature.at(0) == "0") {
                    const auto byFingerprint = ask(outsider, FingerprintLine(sig1, sig2, ReEncoded(0)));
                    told.push_back(outsider + " fp " + std::to_string(sig1) + ": " + byFingerprint.at(0));
                }
            }
            service.FlushLearning();
        }
        return told;
    }

    uint32_t ids_[3] = {};
};

// Poisoning (the victim's signature not yet learned), rebinding (learned for the right song by
// twelve networks) and eviction (song 0 flooded with signatures) by up to eight networks, from
// 2 to 34 addresses.
TEST_F(LearningTrust, AttackersInEightNetworksChangeNoOutsidersAnswer) {
    const Attacker attackers[] = {
        Addresses("2 addresses in one /24", 2, 1),
        Addresses("2 networks", 2, 2),
        Addresses("8 networks", 8, 8),
        Addresses("34 addresses in one /24", 34, 1),
        Addresses("34 addresses in 8 networks", 34, 8),
        Addresses("34 /64s of one /48", 34, 1, true),
    };
    for (const bool victimConfirmed : {false, true}) {
        const auto without = Run(Attack::None, {}, victimConfirmed);
        for (const Attacker& attacker : attackers) {
            for (const Attack attack : {Attack::Poison, Attack::Rebind, Attack::Evict}) {
                if (attack == Attack::Rebind && !victimConfirmed) continue;
                EXPECT_EQ(Run(attack, attacker, victimConfirmed), without)
                    << attacker.name << ", attack " << static_cast<int>(attack)
                    << (victimConfirmed ? ", victim's signature confirmed" : "");
            }
        }
    }
}

// The model's limit, shown so that the test above is known to bite: nine networks are as many
// as it takes to confirm, and they bind the victim's signature for the outsiders that do not
// verify it, until enough of those who do have disagreed.
TEST_F(LearningTrust, NineNetworksAreWhatItTakes) {
    const auto without = Run(Attack::None, {}, false);
    const auto with = Run(Attack::Poison, Addresses("9 networks", 9, 9), false);
    EXPECT_NE(with, without);
}

}  // namespace
}  // namespace lumoreco::server
