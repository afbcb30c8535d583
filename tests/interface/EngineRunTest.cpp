/*
 * Checks that RunEngineTimed reports failure for an unwritable exchange file and for a negative
 * count, and that the first failure leaves the caller's data alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "interface/DriverSupport.h"
#include "testkit/TempFolder.h"

namespace {

TEST(EngineRun, AFailedRunKeepsTheTimeAndTheRecords) {
    lumoreco::testkit::TempFolder dir;
    lumoreco::QueryStatistics stats;
    // A time other than zero shows both a cleared and an overwritten value.
    stats.fpTime = 1234;
    RECO_ITEM item;
    item.nStatus = RECO_STATUS_RETRY;
    // The exchange file cannot be written into a folder that does not exist.
    const std::string exchangeFile = dir.File("missing/fp0");
    EXPECT_FALSE(lumoreco::RunEngineTimed(stats, exchangeFile.c_str(), &item, 1));
    EXPECT_EQ(stats.fpTime, 1234);
    EXPECT_EQ(item.nStatus, RECO_STATUS_RETRY);
    EXPECT_FALSE(lumoreco::RunEngineTimed(stats, exchangeFile.c_str(), &item, -1))
        << "a negative count never reaches the engine";
}

}  // namespace
