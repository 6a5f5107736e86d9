// The phone engines' readers on real result pages, against their hand count
// (truth-mobile.json beside them). The pages live outside the repository;
// the test skips itself when their folder is absent.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "query/markup_scanner.h"
#include "query/search_engine.h"
#include "tests/support/shared_pages.h"

namespace korvalo {
namespace {

using test::read_whole_file;
using test::shared_pages_dir;

// Each entry of the truth file names a page and lists its expected results in order, with rank,
// source and host; the page file of the same name must classify as a result page and read into
// exactly those blocks.
TEST(MobilePages, RanksAndHostsMatchTheHandCount) {
  const auto dir = shared_pages_dir();
  // Skipping instead of failing keeps the suite runnable where the shared folder is absent.
  if (!std::filesystem::exists(dir / "truth-mobile.json")) GTEST_SKIP() << "no real pages at " << dir;
  const auto truth = nlohmann::json::parse(read_whole_file(dir / "truth-mobile.json"));
  int pages = 0;
  for (const auto& [name, expected] : truth.items()) {
    // Keys that start with an underscore name no page and are passed over.
    if (name.starts_with("_")) continue;
    SCOPED_TRACE(name);
    // Names starting with "shenma" pick that engine; every other name is read as a Baidu phone
    // page.
    const SearchEngine* engine = find_engine(name.starts_with("shenma") ? "shenma" : "baidu-mobile");
    ASSERT_NE(engine, nullptr);
    const std::string page = read_whole_file(dir / (name + ".html"));
    ASSERT_FALSE(page.empty());
    ++pages;
    EXPECT_EQ(engine->classify(200, "", page), AnswerKind::result_page);
    const ResultBlocks read = engine->read_page(page);
    EXPECT_TRUE(read.numbered);
    const auto& results = expected.at("results");
    EXPECT_EQ(expected.at("zero").get<bool>(), results.empty());
    ASSERT_EQ(read.blocks.size(), results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& want = results[i];
      const ResultBlock& got = read.blocks[i];
      SCOPED_TRACE("rank " + std::to_string(want.at("rank").get<int>()) + " " + want.at("source").get<std::string>());
      EXPECT_EQ(got.rank, want.at("rank").get<int>());
      // Only hosts are compared: the scheme is stripped and the path half of the pair is dropped.
      const std::string host(markup::host_and_path(markup::without_scheme(got.address)).first);
      // A host that is not a string in the truth, such as null, expects an empty host, meaning no
      // address was read for that block.
      EXPECT_EQ(host, want.at("host").is_string() ? want.at("host").get<std::string>() : "") << got.address;
    }
  }
  // Exactly five pages must have been checked, so a truth file that lost entries fails here.
  EXPECT_EQ(pages, 5);
}

}  // namespace
}  // namespace korvalo
