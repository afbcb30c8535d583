// Words are stored low byte first whatever the machine.
#include <gtest/gtest.h>

#include <vector>

#include "common/LittleEndian.h"

namespace lumoreco::common {
namespace {

TEST(LittleEndian, WordsRoundTripLowByteFirst) {
    const std::vector<uint32_t> words = {0x04030201u, 0xFFFFFFFFu, 0u, 0x80000000u};
    const std::vector<unsigned char> bytes = Le32Bytes(words);
    EXPECT_EQ(bytes,
              (std::vector<unsigned char>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(LoadLe32Words(bytes.data(), words.size()), words);
    EXPECT_EQ(LoadLe32(bytes.data() + 12), 0x80000000u);
}

}  // namespace
}  // namespace lumoreco::common
