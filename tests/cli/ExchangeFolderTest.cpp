#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "CliTestSupport.h"
#include "ExchangeFolder.h"

namespace lumoreco::cli {
namespace {

TEST(ExchangeFolder, GivesTheProcessItsOwnTemporaryFolderForItsLife) {
    test::ScratchDir base;
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", base.path().c_str(), 1);
    std::string inside;
    {
        ExchangeFolder first;
        auto second = std::make_unique<ExchangeFolder>();  // nested: each under the one before
        inside = first.path();
        ASSERT_FALSE(inside.empty());
        EXPECT_EQ(inside.rfind(base.path() + "/lumoreco-run-", 0), 0u) << inside;
        EXPECT_EQ(second->path().rfind(inside + "/", 0), 0u);
        EXPECT_EQ(std::string(std::getenv("TMPDIR")), second->path());
        ASSERT_TRUE(test::WriteFile(second->path() + "/fp0", "exchange"));
        second.reset();
        EXPECT_EQ(std::string(std::getenv("TMPDIR")), inside);
        ASSERT_TRUE(test::WriteFile(inside + "/fp0", "exchange"));
    }
    EXPECT_FALSE(std::filesystem::exists(inside));
    EXPECT_EQ(std::string(std::getenv("TMPDIR")), base.path());
    if (before)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace lumoreco::cli
