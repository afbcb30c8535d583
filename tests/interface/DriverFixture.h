// Ground for the tests of the recognition drivers: a fresh module state, doubles with nothing
// scripted, and a private temporary folder per test that holds the audio stand-ins and, through
// TMPDIR, the exchange files.
#ifndef LUMORECO_TESTS_INTERFACE_DRIVER_FIXTURE_H
#define LUMORECO_TESTS_INTERFACE_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LumoRecoSong.h"
#include "common/WorkRecord.h"
#include "testkit/Environment.h"
#include "testkit/QueryLineText.h"
#include "testkit/TempFolder.h"

namespace lumoreco::testkit {

// The log markers of one call, in order.
using Markers = std::vector<std::string>;

// The length of plain as the wire carries it: encoded, with its terminating zero.
int EncodedLength(const std::string& plain);

std::vector<uint32_t> Words(const uint32_t (&fingerprint)[common::kFingerprintWords]);
std::vector<uint32_t> ZeroFingerprint();

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A file of 4488 bytes whose signature at 1 kbit/s is (sig1, sig2), with tags that give that
    // bit rate and a duration of 200 s.
    std::string AddSignedFile(const std::string& name, uint32_t sig1, uint32_t sig2, const std::string& title,
                              const std::string& artist, const std::string& album);
    // The facts a query line gives for a file made by AddSignedFile.
    LineFacts SignedFacts(const std::string& name, uint32_t sig1, uint32_t sig2, const std::string& title,
                          const std::string& artist, const std::string& album) const;

    // The folder the drivers put their exchange files in (ends with "/").
    std::string ExchangeFolder() const;
    bool ExchangeFileExists(const std::string& name) const;
    // The record count and the paths of the records in an exchange file.
    std::vector<std::string> ExchangeFilePaths(const std::string& name, uint32_t* pCount) const;
    // The whole records of an exchange file.
    std::vector<RECO_ITEM> ExchangeFileRecords(const std::string& name, uint32_t* pCount) const;
    void RemoveExchangeFiles() const;

    // The decoded bodies of every request so far.
    std::vector<std::string> SentBodies() const;

    std::string dir_;     // this test's own folder, with "/" at the end
    std::string runLog_;  // where the scripted engine notes its runs

private:
    std::optional<lumoreco::testkit::TempFolder> folder_;      // made in SetUp, removed in TearDown
    std::optional<lumoreco::testkit::ScopedVariable> tmpdir_;  // TMPDIR inside folder_ meanwhile
};

}  // namespace lumoreco::testkit

#endif
