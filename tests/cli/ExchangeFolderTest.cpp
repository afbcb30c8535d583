/*
 * Checks that an ExchangeFolder makes a folder under TMPDIR, points TMPDIR at it while it lives,
 * and undoes both when it is destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "ExchangeFolder.h"
#include "testkit/Environment.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace lumoreco::cli {
namespace {

TEST(ExchangeFolder, GivesTheProcessItsOwnTemporaryFolderForItsLife) {
    testkit::TempFolder base;
    // The outer folder is made under whatever TMPDIR names, so this fixes the prefix expected
    // below.
    testkit::ScopedVariable tmpdir("TMPDIR", base.Path());
    std::string inside;
    {
        ExchangeFolder first;
        auto second = std::make_unique<ExchangeFolder>();  // nested: each under the one before
        inside = first.path();
        ASSERT_FALSE(inside.empty());
        EXPECT_EQ(inside.rfind(base.Path() + "/lumoreco-run-", 0), 0u) << inside;
        EXPECT_EQ(second->path().rfind(inside + "/", 0), 0u);
        EXPECT_EQ(std::string(std::getenv("TMPDIR")), second->path());
        ASSERT_TRUE(testkit::WriteFile(second->path() + "/fp0", "exchange"));
        // Ending the inner one first hands TMPDIR back to the outer one, which is still alive.
        second.reset();
        EXPECT_EQ(std::string(std::getenv("TMPDIR")), inside);
        // Left behind on purpose: the folder must go even when it is not empty.
        ASSERT_TRUE(testkit::WriteFile(inside + "/fp0", "exchange"));
    }
    EXPECT_FALSE(std::filesystem::exists(inside));
    EXPECT_EQ(std::string(std::getenv("TMPDIR")), base.Path());
}

}  // namespace
}  // namespace lumoreco::cli
