// Helper of the engine benchmark (run.sh):
//
//   lumoreco-engine-bench exchange OUT FILE...   writes an exchange file with one record per file
//   lumoreco-engine-bench record FILE...         fingerprints each file's record form in this
//                                                process, one after the other
//   lumoreco-engine-bench whole FILE...          the same over each whole file
//
// The two in-process modes are the floor the engine is measured against: decoding, resampling
// and fingerprinting alone, without process starts or exchange-file traffic. They print
// "files=N words=W audio_seconds=S" on stdout.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumoreco_fp/Fingerprint.h"
#include "common/LittleEndian.h"
#include "records/RecoItem.h"

namespace {

int WriteExchange(const char* out, int count, char** files) {
    std::FILE* f = std::fopen(out, "wb");
    if (f == nullptr) return 1;
    unsigned char header[4];
    lumoreco::common::StoreLe32(static_cast<uint32_t>(count), header);
    std::fwrite(header, 1, sizeof header, f);
    for (int i = 0; i < count; ++i) {
        RECO_ITEM item;
        std::strncpy(item.szPath, files[i], sizeof item.szPath - 1);
        std::fwrite(&item, sizeof item, 1, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int Fingerprint(double seconds, int count, char** files) {
    size_t words = 0;
    double audio = 0;
    for (int i = 0; i < count; ++i) {
        lumoreco::fp::Fingerprint fp;
        if (lumoreco::fp::ComputeFingerprint(files[i], seconds, fp)) {
            words += fp.words.size();
            audio += fp.decodedSeconds;
        }
    }
    std::printf("files=%d words=%zu audio_seconds=%.1f\n", count, words, audio);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumoreco-engine-bench exchange OUT FILE... | record FILE... | whole FILE...\n");
        return 1;
    }
    lumoreco::fp::SetDecoderLogging(false);
    const std::string mode = argv[1];
    if (mode == "exchange" && argc >= 3) return WriteExchange(argv[2], argc - 3, argv + 3);
    if (mode == "record") return Fingerprint(lumoreco::fp::kRecordSeconds, argc - 2, argv + 2);
    if (mode == "whole") return Fingerprint(1e9, argc - 2, argv + 2);
    std::fprintf(stderr, "lumoreco-engine-bench: unknown mode %s\n", mode.c_str());
    return 1;
}
