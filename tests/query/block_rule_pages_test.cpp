// The block rule on real result pages of the engine, against their hand count
// (truth.json beside them). The pages live outside the repository; the test
// skips itself when their folder is absent. KORVALO_PAGES_DIR overrides the
// folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "query/engines/baidu_blocks.h"
#include "tests/support/shared_pages.h"

namespace korvalo {
namespace {

using test::read_whole_file;
using test::shared_pages_dir;

// Gives the JSON string, or an empty string for null and other non-string values.
std::string text_or_empty(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Skips when truth.json is absent. Each recorded page must give one block per recorded result,
// with its position, the engine's result id and the title link. link_is_redirect must hold exactly
// when that link starts with the engine's link?url= redirect prefix.
TEST(BlockRulePages, BlocksAndAddressesMatchTheHandCount) {
  const auto dir = shared_pages_dir();
  if (!std::filesystem::exists(dir / "truth.json")) GTEST_SKIP() << "no real pages at " << dir;
  const auto truth = nlohmann::json::parse(read_whole_file(dir / "truth.json"));

  for (const auto& [file, expected] : truth.at("pages").items()) {
    SCOPED_TRACE(file);
    const ResultBlocks read = read_result_blocks(read_whole_file(dir / file));
    EXPECT_TRUE(read.has_list);
    const auto& results = expected.at("results");
    ASSERT_EQ(read.blocks.size(), results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& want = results[i];
      const ResultBlock& got = read.blocks[i];
      SCOPED_TRACE("position " + std::to_string(i + 1));
      EXPECT_EQ(got.rank, want.at("position").get<int>());
      EXPECT_EQ(got.id, want.at("baidu_id").get<std::string>());
      const std::string title_href = text_or_empty(want.at("title_href"));
      EXPECT_EQ(got.link, title_href);
      EXPECT_EQ(got.link_is_redirect, title_href.starts_with("http://www.baidu.com/link?url="));
      // Without a recorded real address, the expected address is display_address applied to the
      // recorded display text; an empty outcome there means source none.
      if (want.at("real_url").is_string()) {
        EXPECT_EQ(got.source, AddressSource::mu);
        EXPECT_EQ(got.address, want.at("real_url").get<std::string>());
      } else {
        const std::string display = display_address(text_or_empty(want.at("display_url")));
        EXPECT_EQ(got.source, display.empty() ? AddressSource::none : AddressSource::display);
        EXPECT_EQ(got.address, display);
      }
    }
  }

  // The recorded verification page has no result list, so no block is read from it.
  const ResultBlocks verification = read_result_blocks(read_whole_file(dir / "block-2026.html"));
  EXPECT_FALSE(verification.has_list);
  EXPECT_TRUE(verification.blocks.empty());
}

}  // namespace
}  // namespace korvalo
