// The library's engine run with the real engine: this program lies in a folder of its own with a
// copy of recoEngine.exe beside it, where the library looks for the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "AlignedBitErrorRate.h"
#include "engine/EngineProcess.h"
#include "lumoreco_fp/Fingerprint.h"
#include "testkit/AudioFiles.h"

namespace {

using lumoreco::testkit::AudioFiles;

void SetPath(RECO_ITEM* item, const std::string& path) {
    std::strncpy(item->szPath, path.c_str(), sizeof item->szPath - 1);
}

TEST(EngineProcessWithRealEngineTest, FillsGoodFilesAndZeroesTheOthers) {
    AudioFiles audio;
    const std::string wav = audio.Music(1, 40);
    const std::string corrupt = audio.Raw("corrupt.ogg", std::vector<unsigned char>(3000, 0x4F));
    RECO_ITEM items[4];
    SetPath(&items[0], wav);
    SetPath(&items[1], audio.Folder().File("missing.mp3"));
    SetPath(&items[2], corrupt);
    SetPath(&items[3], audio.Encoded(1, 40, "m4a"));
    std::fill(std::begin(items[1].fingerprint), std::end(items[1].fingerprint), 7u);
    items[0].nStatus = RECO_STATUS_RETRY;

    const std::string exchange = audio.Folder().File("fp0");
    ASSERT_TRUE(lumoreco::RunFingerprintEngine(exchange.c_str(), items, 4));

    uint32_t expected[lumoreco::common::kFingerprintWords];
    ASSERT_EQ(lumoreco::fp::ComputeRecordFingerprint(wav, expected), lumoreco::common::kFingerprintWords);
    EXPECT_EQ(std::memcmp(items[0].fingerprint, expected, sizeof expected), 0);
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_RETRY);
    for (int i : {1, 2}) {
        EXPECT_TRUE(std::all_of(std::begin(items[i].fingerprint), std::end(items[i].fingerprint),
                                [](uint32_t w) { return w == 0; }))
            << "record " << i;
    }
    // The AAC copy of the same signal: a close fingerprint, slightly shifted by the codec delay.
    EXPECT_LT(lumoreco::testkit::BestAlignedBitErrorRate(items[0].fingerprint, items[3].fingerprint,
                                                         lumoreco::common::kFingerprintWords),
              0.10);
}

}  // namespace
