/*
 * Resets the module state and the doubles before a test, then reads back what the drivers left
 * behind: exchange files on disk and requests held by the scripted request manager. SetUp must
 * come first, since AddSignedFile and ExchangeFolder build their paths on the dir_ it fills.
 * AddSignedFile and SignedFacts form a pair: size, bit rate and duration are constants in both, so
 * a change in one needs the same change in the other.
 */
#include "DriverFixture.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "AllocationFault.h"
#include "FakeTagReader.h"
#include "RecordingLog.h"
#include "ScriptedEngine.h"
#include "ScriptedRequestMgr.h"
#include "common/LittleEndian.h"
#include "common/TextCodec.h"
#include "common/WorkRecord.h"
#include "interface/ClassContext.h"

namespace fs = std::filesystem;

namespace lumoreco::testkit {

// Passing size() + 1 makes the terminating zero part of the encoded input, so even an empty text
// has one byte to encode.
int EncodedLength(const std::string& plain) {
    const lumoreco::common::CodecText encoded(
        lumoreco::common::EncodeText(static_cast<int32_t>(plain.size() + 1), plain.c_str()));
    return static_cast<int>(std::strlen(encoded.get()));
}

std::vector<uint32_t> Words(const uint32_t (&fingerprint)[common::kFingerprintWords]) {
    return std::vector<uint32_t>(fingerprint, fingerprint + common::kFingerprintWords);
}

std::vector<uint32_t> ZeroFingerprint() { return std::vector<uint32_t>(common::kFingerprintWords, 0); }

// The folder comes first because dir_, runLog_ and the temporary-folder variable all derive from
// its path.
void DriverTest::SetUp() {
    folder_.emplace();
    dir_ = folder_->Path() + lumoreco::testkit::TempFolder::kSeparator;
    runLog_ = dir_ + "engine-runs.txt";
    // The drivers' temporary folder lies inside this test's folder, so parallel tests never share
    // exchange files.
    tmpdir_.emplace(lumoreco::testkit::kTempFolderVariable, folder_->Path());
    lumoreco::testkit::UnsetVariable(lumoreco::testkit::kScriptVariable);
    lumoreco::testkit::UnsetVariable(lumoreco::testkit::kRunLogVariable);

    // A fresh context puts the file counters back to 0, so a test can count on fp0 as its first
    // exchange file. SetInfo has to follow, or this assignment would wipe the address it stores.
    lumoreco::ClassContext() = lumoreco::RecognitionContext();
    lumoreco::testkit::DisarmAllocationFault();
    lumoreco::testkit::ResetFakeTags();
    ScriptedRequestMgr::Instance().Reset();
    ClearLog();
    VQ_CRecoSong::SetInfo("http://127.0.0.1:9/reco", "p", "q", "r");
}

// The variable is given up before the folder, so it never names a folder that is already gone.
void DriverTest::TearDown() {
    lumoreco::testkit::DisarmAllocationFault();
    tmpdir_.reset();
    folder_.reset();
}

std::string DriverTest::AddSignedFile(const std::string& name, uint32_t sig1, uint32_t sig2,
                                      const std::string& title, const std::string& artist,
                                      const std::string& album) {
    // At 1 kbit/s the signature block starts at byte 4480; only these eight bytes lie in it.
    std::string bytes(4480, '\x55');
    unsigned char words[8];
    lumoreco::common::StoreLe32(sig1, words);
    lumoreco::common::StoreLe32(sig2, words + 4);
    bytes.append(reinterpret_cast<const char*>(words), sizeof words);
    const std::string path = dir_ + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a driver can open it.
    std::ofstream(path, std::ios::binary) << bytes;
    lumoreco::testkit::SetFakeTags(path, title, artist, album, 1, 200);
    return path;
}

LineFacts DriverTest::SignedFacts(const std::string& name, uint32_t sig1, uint32_t sig2,
                                  const std::string& title, const std::string& artist,
                                  const std::string& album) const {
    LineFacts f;
    f.title = title;
    f.artist = artist;
    f.album = album;
    f.valueA = 200;
    f.valueB = 1;
    f.size = 4488;
    f.name = name;
    f.sig1 = sig1;
    f.sig2 = sig2;
    return f;
}

std::string DriverTest::ExchangeFolder() const {
#if defined(_WIN32)
    // GetTempPathA: the temporary folder itself.
    return dir_;
#else
    return dir_ + "lumoreco-" + std::to_string(static_cast<unsigned long>(geteuid())) + "/";
#endif
}

bool DriverTest::ExchangeFileExists(const std::string& name) const {
    return fs::exists(ExchangeFolder() + name);
}

// The count comes from the four-byte header and the records from the bytes behind it, so a test
// can compare the two. A missing file gives count 0 and no records; an incomplete record at the
// end is dropped.
std::vector<RECO_ITEM> DriverTest::ExchangeFileRecords(const std::string& name, uint32_t* pCount) const {
    std::ifstream in(ExchangeFolder() + name, std::ios::binary);
    unsigned char countBytes[4] = {};
    in.read(reinterpret_cast<char*>(countBytes), 4);
    *pCount = lumoreco::common::LoadLe32(countBytes);
    std::vector<RECO_ITEM> records;
    RECO_ITEM item;
    while (in.read(reinterpret_cast<char*>(&item), sizeof item)) records.push_back(item);
    return records;
}

std::vector<std::string> DriverTest::ExchangeFilePaths(const std::string& name, uint32_t* pCount) const {
    std::vector<std::string> paths;
    for (const RECO_ITEM& item : ExchangeFileRecords(name, pCount)) {
        // strnlen stops at the field's size, so a path that fills szPath without a terminating
        // zero is still read within bounds.
        paths.emplace_back(item.szPath, strnlen(item.szPath, sizeof item.szPath));
    }
    return paths;
}

void DriverTest::RemoveExchangeFiles() const {
    std::error_code ignored;
    // With the error code, a folder that was never made gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(ExchangeFolder(), ignored))
        fs::remove(entry.path(), ignored);
}

std::vector<std::string> DriverTest::SentBodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : ScriptedRequestMgr::Instance().Requests())
        bodies.push_back(request.decodedBody);
    return bodies;
}

}  // namespace lumoreco::testkit
