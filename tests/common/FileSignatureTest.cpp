#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/FileSignature.h"
#include "testkit/TempFolder.h"

using lumoreco::common::ComputeFileSignature;
using lumoreco::testkit::TempFolder;

namespace {

void PutLe32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutLe64(std::vector<unsigned char>& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Bytes that are never 0, so a fold that strays outside its block changes the result.
std::vector<unsigned char> Junk(size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(0x11 + i * 7 % 200);
    return bytes;
}

struct Signature {
    bool ok;
    uint32_t sig1;
    uint32_t sig2;
};

Signature Compute(const std::string& path, int kbps) {
    // Start from non-zero so that a failure that forgets to clear shows up.
    Signature s{false, 0xDEADBEEF, 0xDEADBEEF};
    s.ok = ComputeFileSignature(path.c_str(), kbps, &s.sig1, &s.sig2);
    return s;
}

// A block whose first and last word pairs carry the given marks and whose other bytes are zero,
// placed at blockStart inside junk, so only the exact block folds to (first ^ last).
std::vector<unsigned char> FileWithMarkedBlock(size_t blockStart, int kbps, uint32_t mark) {
    const size_t blockLength = 384u * static_cast<size_t>(kbps);
    std::vector<unsigned char> bytes = Junk(blockStart + blockLength + 64);
    std::fill(bytes.begin() + static_cast<long>(blockStart),
              bytes.begin() + static_cast<long>(blockStart + blockLength), 0);
    PutLe32(bytes, blockStart, mark);
    PutLe32(bytes, blockStart + 4, mark << 1);
    if (blockLength > 8) {
        PutLe32(bytes, blockStart + blockLength - 8, 0x00F00000);
        PutLe32(bytes, blockStart + blockLength - 4, 0x0F000000);
    }
    return bytes;
}

}  // namespace

TEST(FileSignature, WorkedExampleFoldsTheEightBytesThatArriveAndZerosForTheRest) {
    TempFolder folder;
    std::vector<unsigned char> bytes = Junk(4488);
    for (int i = 0; i < 8; ++i) bytes[4480 + i] = static_cast<unsigned char>(i + 1);
    const Signature s = Compute(folder.Write("song.mp3", bytes), 1);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.sig1, 0x04030201u);
    EXPECT_EQ(s.sig2, 0x08070605u);
}

TEST(FileSignature, FoldsExactlyTheBlockThatTheBitRateNames) {
    TempFolder folder;
    for (int kbps : {1, 3, 128, 1024}) {
        SCOPED_TRACE(kbps);
        const size_t blockStart = 4480u * static_cast<size_t>(kbps);
        const std::string path = folder.Write("song.ogg", FileWithMarkedBlock(blockStart, kbps, 0x1234));
        const Signature s = Compute(path, kbps);
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.sig1, 0x1234u ^ 0x00F00000u);
        EXPECT_EQ(s.sig2, (0x1234u << 1) ^ 0x0F000000u);
    }
}

TEST(FileSignature, NeedsTwoBytesAtTheBlockOffset) {
    TempFolder folder;
    struct Case {
        size_t size;
        bool ok;
        uint32_t sig1;
    };
    const Case cases[] = {
        {100, false, 0},       // ends long before the block
        {4480, false, 0},      // ends right at the block
        {4481, false, 0},      // one byte of the block
        {4482, true, 0xCDAB},  // two bytes: a little-endian number, the other word 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<unsigned char> bytes = Junk(c.size);
        if (c.size > 4480) bytes[4480] = 0xAB;
        if (c.size > 4481) bytes[4481] = 0xCD;
        const Signature s = Compute(folder.Write("short.mp3", bytes), 1);
        EXPECT_EQ(s.ok, c.ok);
        EXPECT_EQ(s.sig1, c.sig1);
        EXPECT_EQ(s.sig2, 0u);
    }
}

TEST(FileSignature, RefusesBadArgumentsWithBothWordsZero) {
    TempFolder folder;
    const std::string path = folder.Write("song.mp3", Junk(10000));
    struct Case {
        const char* what;
        const char* path;
        int kbps;
    };
    const std::string missing = folder.File("missing.mp3");
    const Case cases[] = {
        {"bit rate 0, as for a file without tags", path.c_str(), 0},
        {"bit rate above 1024", path.c_str(), 1025},
        {"negative bit rate", path.c_str(), -128},
        {"null path", nullptr, 1},
        {"empty path", "", 1},
        {"missing file", missing.c_str(), 1},
        {"a folder", folder.Path().c_str(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t sig1 = 7, sig2 = 7;
        EXPECT_FALSE(ComputeFileSignature(c.path, c.kbps, &sig1, &sig2));
        EXPECT_EQ(sig1, 0u);
        EXPECT_EQ(sig2, 0u);
    }
}

// A file laid out like a WMA file: a first object of headerSize bytes, then a second object
// header, then audio. Its ordinary block (from byte 0) and its WMA block (from the audio base)
// carry different marks, so the result tells which path was taken.
class WmaSignature : public ::testing::Test {
protected:
    static constexpr uint32_t kOrdinaryMark = 0x0A;
    static constexpr uint32_t kWmaMark = 0xB0;

    static std::vector<unsigned char> WmaLike(uint64_t sizeField, size_t headerSize, int kbps) {
        const size_t base = headerSize + 24;
        std::vector<unsigned char> bytes = FileWithMarkedBlock(base + 4480u * kbps, kbps, kWmaMark);
        const size_t ordinary = 4480u * static_cast<size_t>(kbps);
        const size_t blockLength = 384u * static_cast<size_t>(kbps);
        std::fill(bytes.begin() + static_cast<long>(ordinary),
                  bytes.begin() + static_cast<long>(ordinary + blockLength), 0);
        PutLe32(bytes, ordinary, kOrdinaryMark);
        PutLe64(bytes, 16, sizeField);
        return bytes;
    }

    TempFolder folder_;
};

TEST_F(WmaSignature, OnlyPathsEndingInWmaSkipTheHeader) {
    const std::vector<unsigned char> bytes = WmaLike(5000, 5000, 1);
    struct Case {
        const char* name;
        bool wma;
    };
    const Case cases[] = {
        {"song.wma", true},  {"song.WMA", true},  {"song.Wma", true}, {"songxwma", true},      {"wma", true},
        {"song.wmv", false}, {"song.mp3", false}, {"ma", false},      {"song.wma.mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Signature s = Compute(folder_.Write(c.name, bytes), 1);
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.sig1, c.wma ? (kWmaMark ^ 0x00F00000u) : kOrdinaryMark);
    }
}

TEST_F(WmaSignature, BlockStartsTwentyFourBytesPastTheFirstObject) {
    // Rates up to 13 keep the ordinary block clear of the WMA block in these files.
    for (int kbps : {1, 2, 13}) {
        SCOPED_TRACE(kbps);
        // Only the low 32 bits of the size count: the high word here is ignored.
        for (uint64_t sizeField : {uint64_t{5000}, (uint64_t{1} << 32) | 5000}) {
            const Signature s = Compute(folder_.Write("song.wma", WmaLike(sizeField, 5000, kbps)), kbps);
            EXPECT_TRUE(s.ok);
            EXPECT_EQ(s.sig1, kWmaMark ^ 0x00F00000u);
            EXPECT_EQ(s.sig2, (kWmaMark << 1) ^ 0x0F000000u);
        }
    }
}

TEST_F(WmaSignature, BrokenHeadersGiveNoSignature) {
    struct Case {
        const char* what;
        size_t fileSize;
        uint64_t sizeField;
    };
    const Case cases[] = {
        {"shorter than one object header", 23, 0},
        {"first object ends at the end of the file", 10000, 10000},
        {"first object ends past the end of the file", 10000, 20000},
        {"second object header cut short", 10000, 10000 - 20},
        {"size negative in its low 32 bits", 10000, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> bytes = Junk(c.fileSize);
        if (c.fileSize >= 24) PutLe64(bytes, 16, c.sizeField);
        const Signature s = Compute(folder_.Write("broken.wma", bytes), 1);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.sig1, 0u);
        EXPECT_EQ(s.sig2, 0u);
    }
}
