// The 必应 page reader on real result and challenge pages, against their hand
// count (truth-bing.json beside them). The pages live outside the repository;
// the test skips itself when their folder is absent. KORVALO_PAGES_DIR
// overrides the folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "query/engines/bing_page.h"
#include "tests/support/shared_pages.h"

namespace korvalo {
namespace {

using test::read_whole_file;
using test::shared_pages_dir;

// Gives the string a JSON value holds, or an empty string for null and any other non-string, so a
// missing title href compares with an empty link.
std::string text_or_empty(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Skips rather than fails when truth-bing.json is absent. Each listed page must have exactly the
// recorded byte count, so a changed file stops its case before anything is counted. It must read
// as a result page and give one block per recorded result, in order. Each block must start at its
// li tag and carry the recorded title link, and an empty result list must match the recorded
// zero_results flag.
TEST(BingPages, BlocksAndAddressesMatchTheHandCount) {
  const auto dir = shared_pages_dir();
  if (!std::filesystem::exists(dir / "truth-bing.json")) GTEST_SKIP() << "no real pages at " << dir;
  const auto truth = nlohmann::json::parse(read_whole_file(dir / "truth-bing.json"));

  for (const auto& [file, expected] : truth.at("pages").items()) {
    SCOPED_TRACE(file);
    const std::string page = read_whole_file(dir / file);
    ASSERT_EQ(page.size(), expected.at("bytes").get<std::size_t>());
    EXPECT_EQ(classify_bing_answer(200, "", page), AnswerKind::result_page);
    const ResultBlocks read = read_bing_blocks(page);
    EXPECT_TRUE(read.has_list);
    const auto& results = expected.at("results");
    EXPECT_EQ(results.empty(), expected.at("zero_results").get<bool>());
    ASSERT_EQ(read.blocks.size(), results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& want = results[i];
      const ResultBlock& got = read.blocks[i];
      SCOPED_TRACE("position " + std::to_string(i + 1));
      EXPECT_EQ(got.rank, want.at("position").get<int>());
      EXPECT_EQ(page.substr(got.offset, 3), "<li");
      EXPECT_EQ(got.link, text_or_empty(want.at("title_href")));
      EXPECT_FALSE(got.link_is_redirect);
      // A recorded real address must come from the link source. When it is recorded as taken from
      // the counter's u parameter, bing_link_target on the link must give that same address.
      if (want.at("real_url").is_string()) {
        EXPECT_EQ(got.source, AddressSource::mu);
        EXPECT_EQ(got.address, want.at("real_url").get<std::string>());
        if (text_or_empty(want.at("real_url_source")) == "ck u=") {
          EXPECT_EQ(bing_link_target(got.link), got.address);
        }
      } else if (got.link.starts_with("/")) {
        EXPECT_EQ(got.address, "https://cn.bing.com" + got.link);
      } else {
        EXPECT_EQ(got.source, AddressSource::display);
        EXPECT_FALSE(got.address.empty());
      }
    }
  }

  // Recorded challenge pages must read as verification under status 200, with no list and no
  // blocks.
  for (const auto& [file, expected] : truth.at("block_pages").items()) {
    SCOPED_TRACE(file);
    const std::string page = read_whole_file(dir / file);
    ASSERT_EQ(page.size(), expected.at("bytes").get<std::size_t>());
    EXPECT_EQ(classify_bing_answer(200, "", page), AnswerKind::verification);
    const ResultBlocks read = read_bing_blocks(page);
    EXPECT_FALSE(read.has_list);
    EXPECT_TRUE(read.blocks.empty());
  }
}

}  // namespace
}  // namespace korvalo
