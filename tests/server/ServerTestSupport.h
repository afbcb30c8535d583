// Small helpers of the server tests: a temporary folder, catalogue songs without audio.
#ifndef LUMORECO_TESTS_SERVER_SERVER_TEST_SUPPORT_H
#define LUMORECO_TESTS_SERVER_SERVER_TEST_SUPPORT_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "catalogue/CatalogueStore.h"
#include "testkit/TempFolder.h"

namespace lumoreco::testkit {

// A fingerprint that moves a few bits a word, like a real one; different seeds are unrelated.
inline std::vector<uint32_t> WalkFingerprint(unsigned seed, size_t words) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> out;
    uint32_t w = rng() | 1u;
    for (size_t i = 0; i < words; ++i) {
        for (int k = 0; k < 4; ++k) w ^= 1u << (rng() % 32);
        out.push_back(w != 0 ? w : 1);
    }
    return out;
}

// Flips every word's bits at the positions of mask's set bits, every stride-th word.
inline std::vector<uint32_t> Disturb(std::vector<uint32_t> words, uint32_t mask, size_t stride) {
    for (size_t i = 0; i < words.size(); i += stride) words[i] ^= mask;
    return words;
}

inline server::SongInput MakeSong(const std::string& path, const std::string& title, uint32_t sig1,
                                  uint32_t sig2, std::vector<uint32_t> fingerprint) {
    server::SongInput song;
    song.fields.path = path;
    song.fields.title = title;
    song.fields.artist = "Artist of " + title;
    song.fields.album = "Album";
    song.fields.year = "2001";
    song.fields.track = "7";
    song.fields.genre = "Test";
    song.fields.durationSec = 120;
    song.fields.bitrateKbps = 192;
    song.hasSignature = sig1 != 0 || sig2 != 0;
    song.sig1 = sig1;
    song.sig2 = sig2;
    song.fingerprint = std::move(fingerprint);
    song.fingerprintSeconds = 120;
    return song;
}

// The claims of as many networks as the default rules ask for, agreeing: the signature answers
// everyone.
inline server::LearnOutcome ConfirmSignature(server::CatalogueStore& store, uint32_t sig1, uint32_t sig2,
                                             uint32_t songId) {
    const server::LearningRules rules;
    server::LearnOutcome outcome = server::LearnOutcome::Ignored;
    for (size_t k = 0; k < rules.confirmations; ++k) {
        outcome = store.LearnSignature("192.0." + std::to_string(k) + ".1", sig1, sig2, songId, rules);
    }
    return outcome;
}

}  // namespace lumoreco::testkit

#endif
