/*
 * Measures how well degraded copies of generated songs are recognised: songs are synthesised as
 * WAV files, encoded into the copies listed in Variants, fingerprinted, and matched in-process
 * against an index of the known songs. Each stage needs the one before it to have finished. The
 * first two are spread over threads, where a job writes just its own files or its own slot, while
 * matching runs on the calling thread. Outcomes are kept in the order of the probes, and the
 * tables are tallied by walking both with one index. A song's seed is also its number in the
 * index, so 0 is free to mean no candidate.
 */
#include "AccuracyBench.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "lumoreco_fp/Fingerprint.h"
#include "matching/FingerprintIndex.h"
#include "testkit/Audio.h"

namespace lumoreco::bench {

namespace {

namespace fs = std::filesystem;
using server::matching::FingerprintIndex;
using server::matching::MatcherParams;
using server::matching::MatchReason;
using server::matching::ReasonName;

// A variant is known elsewhere by its position in Variants(): that number goes into the copy's
// file name and into Probe::variant.
struct Variant {
    std::string name;
    std::string extension;
    // ffmpeg takes these as output options, so the -ss of the cut copy drops the first 1.3 s of
    // the output and the fingerprint starts at another point of the song.
    std::vector<std::string> ffmpegArgs;  // between the input and the output; {seed} is the song's seed
};

// A white-noise source of the given amplitude mixed into the song, then 128 kbit/s MP3.
std::vector<std::string> WithNoise(const std::string& amplitude) {
    // duration=first ends the mix with the song, since the noise source itself has no end, and
    // normalize=0 keeps amix from scaling the song down, so the amplitude is the noise's real
    // level beside it. The seed makes a song's noise the same in every run.
    return {"-filter_complex",
            "anoisesrc=a=" + amplitude +
                ":c=white:seed={seed}[n];[0:a][n]amix=inputs=2:duration=first:normalize=0",
            "-c:a",
            "libmp3lame",
            "-b:a",
            "128k"};
}

// The kinds of copy a user's file may be against the catalogue's 192 kbit/s MP3.
const std::vector<Variant>& Variants() {
    // The first entry must stay the catalogue encoding: RunAccuracyBench fingerprints variant 0 of
    // the known songs for the index. Files are found again by variant number, so a work directory
    // belongs to one order of this list.
    static const std::vector<Variant> v = {
        {"mp3 192k (catalogue encoding)", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"mp3 96k", "mp3", {"-c:a", "libmp3lame", "-b:a", "96k"}},
        {"ogg vorbis 96k", "ogg", {"-c:a", "libvorbis", "-b:a", "96k"}},
        {"aac 128k", "m4a", {"-c:a", "aac", "-b:a", "128k"}},
        {"opus 48k", "opus", {"-c:a", "libopus", "-b:a", "48k"}},
        {"mp3 128k + noise 0.02", "mp3", WithNoise("0.02")},
        {"mp3 128k + noise 0.06", "mp3", WithNoise("0.06")},
        {"mp3 32k mono 22 kHz", "mp3", {"-ac", "1", "-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k"}},
        {"opus 12k", "opus", {"-c:a", "libopus", "-b:a", "12k"}},
        {"mp3 128k + noise 0.25", "mp3", WithNoise("0.25")},
        {"mp3 128k + noise 0.6", "mp3", WithNoise("0.6")},
        {"ogg 96k, first 1.3 s cut", "ogg", {"-ss", "1.3", "-c:a", "libvorbis", "-b:a", "96k"}},
        {"mp3 128k, 3 kHz low-pass", "mp3", {"-af", "lowpass=f=3000", "-c:a", "libmp3lame", "-b:a", "128k"}},
    };
    return v;
}

std::string Replace(std::string s, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the pattern is
    // not expanded again. The pattern must not be empty, or the loop would find it forever.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
        s.replace(at, what.size(), with);
    }
    return s;
}

// Runs jobs on a few threads; false when any job failed.
bool RunParallel(const std::vector<std::function<bool()>>& jobs, size_t threads) {
    // The shared counter hands each job to exactly one thread, in order of starting but not of
    // finishing. A failed job clears ok and the rest still run, so one call reports all the files
    // that could not be made. A thread count of 0 is taken as 1.
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> pool;
    for (size_t t = 0; t < std::max<size_t>(1, threads); ++t) {
        pool.emplace_back([&] {
            for (size_t k = next++; k < jobs.size(); k = next++) {
                if (!jobs[k]()) ok = false;
            }
        });
    }
    // The jobs hold references to the caller's variables, which stay valid because nothing returns
    // before the join.
    for (auto& th : pool) th.join();
    return ok;
}

// Whether a maker of the test kit made its file; on failure says which file and why.
bool Made(const testkit::ChildResult& run, const std::string& path) {
    // The child's own error output is passed on, as the exit code alone would not tell which codec
    // or filter was refused.
    if (run.exitCode == 0) return true;
    std::cerr << "failed to make " << path << "\n" << run.err;
    return false;
}

// One copy of one song to be looked up. The seed is also the right answer: a known song's seed is
// its number in the index, while an unknown song's seed lies above knownSongs and so equals no
// number there.
struct Probe {
    size_t seed;
    size_t variant;
    bool known;
    std::vector<uint32_t> words;  // record form, trailing padding removed
};

}  // namespace

bool RunAccuracyBench(const AccuracyOptions& o, std::ostream& out) {
    fs::create_directories(o.workDir);
    const size_t totalSongs = o.knownSongs + o.unknownSongs;
    // The names carry the seed and the variant but not the song's length, and files that exist are
    // used again, so a work directory belongs to one value of seconds.
    auto wavOf = [&](size_t seed) { return o.workDir + "/song" + std::to_string(seed) + ".wav"; };
    auto copyOf = [&](size_t seed, size_t v) {
        return o.workDir + "/song" + std::to_string(seed) + ".v" + std::to_string(v) + "." +
               Variants()[v].extension;
    };

    std::vector<std::function<bool()>> make;
    for (size_t seed = 1; seed <= totalSongs; ++seed) {
        // The seed is captured by value because the job runs after the loop has moved on. One job
        // makes the WAV and then all its copies, so no copy is encoded before its source is there.
        make.push_back([&, seed] {
            if (!fs::exists(wavOf(seed)) && !Made(testkit::MakeMusic(wavOf(seed), static_cast<unsigned>(seed),
                                                                     static_cast<int>(o.seconds)),
                                                  wavOf(seed))) {
                return false;
            }
            for (size_t v = 0; v < Variants().size(); ++v) {
                // A copy from an earlier run is kept, which leaves just the missing ones to encode
                // when songs or variants are added at the end.
                if (fs::exists(copyOf(seed, v))) continue;
                std::vector<std::string> codec;
                for (const std::string& arg : Variants()[v].ffmpegArgs) {
                    codec.push_back(Replace(arg, "{seed}", std::to_string(seed)));
                }
                if (!Made(testkit::Encode(wavOf(seed), copyOf(seed, v), codec), copyOf(seed, v)))
                    return false;
            }
            return true;
        });
    }
    if (!RunParallel(make, o.threads)) return false;

    // The catalogue: the long fingerprint of each known song's catalogue-encoding copy.
    std::vector<std::vector<uint32_t>> catalogue(o.knownSongs);
    // 30 known and 30 unknown songs in 13 variants give 780 probes, of which 390 are known.
    std::vector<Probe> probes;
    for (size_t seed = 1; seed <= totalSongs; ++seed) {
        for (size_t v = 0; v < Variants().size(); ++v) {
            probes.push_back(Probe{seed, v, seed <= o.knownSongs, {}});
        }
    }
    std::vector<std::function<bool()>> prints;
    for (size_t k = 0; k < o.knownSongs; ++k) {
        // The catalogue has its full size already, so the jobs fill separate elements and need no
        // lock. Slot k holds song k + 1, the same shift that is used when the index is filled.
        prints.push_back([&, k] {
            lumoreco::fp::Fingerprint f;
            if (!lumoreco::fp::ComputeFingerprint(copyOf(k + 1, 0), lumoreco::fp::kCatalogueSeconds, f)) {
                return false;
            }
            catalogue[k] = std::move(f.words);
            return true;
        });
    }
    for (Probe& p : probes) {
        // The job keeps a reference to an element of probes, so the vector must not grow from here
        // until RunParallel has returned.
        prints.push_back([&] {
            uint32_t words[lumoreco::common::kFingerprintWords];
            // The return value is the number of words written; 0 counts as a failed job and ends
            // the benchmark, so no probe reaches the matcher without words.
            const size_t n = lumoreco::fp::ComputeRecordFingerprint(copyOf(p.seed, p.variant), words);
            p.words.assign(words, words + n);
            return n != 0;
        });
    }
    if (!RunParallel(prints, o.threads)) return false;

    // Every probe's decision and best candidate, with the matcher's settings but for the key width
    // or a cap on the rate (the server's --max-ber).
    struct Outcome {
        bool matched;
        // Filled in for refused probes too, so that the tables can show how near a rejected copy
        // came.
        uint32_t song;  // the best candidate's, 0 for none
        double rate;
        MatchReason reason;
    };
    // Builds a fresh index for the settings asked for and matches all probes one after the other.
    // A keyBits or maxRate of 0 leaves that setting as configured. The mean time covers the
    // lookups alone, since the clock starts after the index is filled and frozen.
    auto matchAll = [&](unsigned keyBits, double maxRate, double* meanUs) {
        MatcherParams params = o.params;
        // Setting both ends of the range to one value pins the key width.
        if (keyBits != 0) params.minKeyBits = params.maxKeyBits = keyBits;
        if (maxRate > 0) params.decision.CapRate(maxRate);
        FingerprintIndex index(params);
        for (size_t k = 0; k < catalogue.size(); ++k) index.Add(static_cast<uint32_t>(k + 1), catalogue[k]);
        index.Freeze();
        std::vector<Outcome> outcomes;
        const auto t0 = std::chrono::steady_clock::now();
        for (const Probe& p : probes) {
            const auto m = index.Match(p.words.data(), p.words.size());
            // Without overlapping words there is no candidate, and the song is set to 0 so that it
            // cannot be taken for a real one.
            outcomes.push_back({m.matched, m.overlapWords > 0 ? m.songId : 0, m.bitErrorRate, m.reason});
        }
        *meanUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
                  static_cast<double>(probes.size());
        return outcomes;
    };
    // An accepted answer is a hit when it names the probe's own song and a false match otherwise.
    // With 30 known songs, seed 7 answered as song 7 is a hit, seed 7 answered as song 9 is false,
    // and seed 42 is false whatever song it is given. Refused probes add to neither.
    auto rates = [&](const std::vector<Outcome>& outcomes, size_t* hits, size_t* knownCount, size_t* falses) {
        *hits = *knownCount = *falses = 0;
        for (size_t k = 0; k < probes.size(); ++k) {
            const bool accepted = outcomes[k].matched;
            if (probes[k].known) {
                ++*knownCount;
                if (accepted && outcomes[k].song == probes[k].seed) ++*hits;
            }
            if (accepted && outcomes[k].song != probes[k].seed) ++*falses;
        }
    };

    double meanUs = 0;
    const auto outcomes = matchAll(0, 0, &meanUs);

    out << "## Recognition of generated audio (" << o.knownSongs << " songs in the catalogue as mp3 "
        << "192k, " << o.unknownSongs << " unknown songs, " << static_cast<int>(o.seconds)
        << " s each; key bits " << o.params.minKeyBits << " to " << o.params.maxKeyBits << ")\n\n";
    BenchTable perVariant({"copy", "true BER min", "median", "max", "recognised",
                           "best BER of unknown songs (min)", "false matches"});
    for (size_t v = 0; v < Variants().size(); ++v) {
        std::vector<double> trueRates;
        double unknownMin = 1.0;
        size_t hits = 0, known = 0, falses = 0;
        for (size_t k = 0; k < probes.size(); ++k) {
            if (probes[k].variant != v) continue;
            const Outcome& oc = outcomes[k];
            const bool accepted = oc.matched;
            if (probes[k].known) {
                ++known;
                // Kept whether or not the decision accepted it, so the maximum may lie above the
                // limit. A copy whose best candidate is another song adds no rate here.
                if (oc.song == probes[k].seed) trueRates.push_back(oc.rate);
                if (accepted && oc.song == probes[k].seed) ++hits;
            } else if (oc.song != 0) {
                // The lowest rate that a song outside the catalogue reached. The distance between
                // it and the true copies' maximum shows how much room a limit has.
                unknownMin = std::min(unknownMin, oc.rate);
            }
            if (accepted && oc.song != probes[k].seed) ++falses;
        }
        // With no rate to show, the minimum and maximum are printed as 1, which is also where
        // unknownMin starts.
        const double mn = trueRates.empty() ? 1 : *std::min_element(trueRates.begin(), trueRates.end());
        const double mx = trueRates.empty() ? 1 : *std::max_element(trueRates.begin(), trueRates.end());
        perVariant.Row({Variants()[v].name, Fixed(mn, 3), Fixed(Percentile(trueRates, 0.5), 3), Fixed(mx, 3),
                        std::to_string(hits) + "/" + std::to_string(known), Fixed(unknownMin, 3),
                        std::to_string(falses)});
    }
    perVariant.Print(out);

    out << "\n## Decisions (all copies: why each known copy and each unknown song was answered so)\n\n";
    BenchTable why({"reason", "known copies", "unknown songs"});
    for (const MatchReason reason : {MatchReason::Clear, MatchReason::Consistent, MatchReason::TooManyErrors,
                                     MatchReason::NotDistinct, MatchReason::Partial, MatchReason::NoCandidate,
                                     MatchReason::LowInformation, MatchReason::NoQuery}) {
        size_t known = 0, unknown = 0;
        for (size_t k = 0; k < probes.size(); ++k) {
            if (outcomes[k].reason != reason) continue;
            // The conditional picks which of the two counters is raised. A known copy counts under
            // its reason even when the song named was the wrong one.
            ++(probes[k].known ? known : unknown);
        }
        // Reasons that answered no probe get no row.
        if (known + unknown > 0)
            why.Row({ReasonName(reason), std::to_string(known), std::to_string(unknown)});
    }
    why.Print(out);

    out << "\n## Highest rate that can match (the decision capped as by serve --max-ber; all copies; a "
           "false match is an accepted wrong or unknown song)\n\n";
    BenchTable sweep({"max BER", "recognised", "false matches"});
    // The last step is the configured maximum, which sets the tighter caps beside the limit in
    // force. Each step matches all probes again, as a cap may change the decision and not just the
    // count.
    for (double t : {0.15, 0.20, 0.25, 0.30, o.params.decision.maxRate}) {
        double us = 0;
        const auto capped = matchAll(0, t, &us);
        size_t hits = 0, known = 0, falses = 0;
        rates(capped, &hits, &known, &falses);
        sweep.Row({Fixed(t, 2),
                   Fixed(100.0 * static_cast<double>(hits) / static_cast<double>(known), 1) + "%",
                   std::to_string(falses) + "/" + std::to_string(probes.size())});
    }
    sweep.Print(out);

    out << "\n## Index key sweep (the decision as configured)\n\n";
    BenchTable keys({"key bits", "recognised", "false matches", "mean lookup us"});
    // One width at a time in place of the configured range; this is the one table that prints the
    // lookup time, because the key width trades speed against recognition.
    for (unsigned bits : {18u, 20u, 22u, 24u, 26u}) {
        double us = 0;
        const auto oc = matchAll(bits, 0, &us);
        size_t hits = 0, known = 0, falses = 0;
        rates(oc, &hits, &known, &falses);
        keys.Row({std::to_string(bits),
                  Fixed(100.0 * static_cast<double>(hits) / static_cast<double>(known), 1) + "%",
                  std::to_string(falses), Fixed(us, 1)});
    }
    keys.Print(out);
    return true;
}

}  // namespace lumoreco::bench
