// Helper of the engine benchmark (run.sh):
//
//   lumoreco-engine-bench exchange OUT FILE...   writes an exchange file with one record per file
//   lumoreco-engine-bench record FILE...         fingerprints each file's record form in this
//                                                process, one after the other, as one engine
//                                                worker does
//
// The record mode is the floor the engine is measured against: decoding, resampling and
// fingerprinting alone, without the process start and the exchange-file traffic. It prints
// "files=N words=W" on stdout.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/LittleEndian.h"
#include "common/WorkRecord.h"
#include "lumoreco_fp/Fingerprint.h"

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

int FingerprintRecords(int count, char** files) {
    lumoreco::fp::Fingerprinter fingerprinter;
    size_t words = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t record[lumoreco::fp::kRecordWords];
        words += fingerprinter.ComputeRecord(files[i], record);
    }
    std::printf("files=%d words=%zu\n", count, words);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumoreco-engine-bench exchange OUT FILE... | record FILE...\n");
        return 1;
    }
    lumoreco::fp::SetDecoderLogging(false);
    const std::string mode = argv[1];
    if (mode == "exchange") return WriteExchange(argv[2], argc - 3, argv + 3);
    if (mode == "record") return FingerprintRecords(argc - 2, argv + 2);
    std::fprintf(stderr, "lumoreco-engine-bench: unknown mode %s\n", mode.c_str());
    return 1;
}
