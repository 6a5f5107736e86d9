// The 360 and Sogou readers on real result pages, against their hand counts
// (truth-360.json, truth-sogou.json beside them). The pages live outside the
// repository; the test skips itself when their folder is absent.
// KORVALO_PAGES_DIR overrides the folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "query/search_engine.h"
#include "tests/support/shared_pages.h"

namespace korvalo {
namespace {

using test::read_whole_file;
using test::shared_pages_dir;

TEST(EnginePages, BlocksAndAddressesMatchTheHandCount) {
  const auto dir = shared_pages_dir();
  if (!std::filesystem::exists(dir / "truth-360.json")) GTEST_SKIP() << "no real pages at " << dir;
  for (const auto& [engine_id, truth_file] : {std::pair{"360", "truth-360.json"}, {"sogou", "truth-sogou.json"}}) {
    const SearchEngine* engine = find_engine(engine_id);
    ASSERT_NE(engine, nullptr);
    const auto truth = nlohmann::json::parse(read_whole_file(dir / truth_file));
    for (const auto& [file, expected] : truth.at("pages").items()) {
      SCOPED_TRACE(file);
      const std::string page = read_whole_file(dir / file);
      EXPECT_EQ(engine->classify(200, "", page), AnswerKind::result_page);
      const ResultBlocks read = engine->read_page(page);
      EXPECT_TRUE(read.has_list);
      const auto& results = expected.at("results");
      ASSERT_EQ(read.blocks.size(), results.size());
      for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& want = results[i];
        const ResultBlock& got = read.blocks[i];
        SCOPED_TRACE("position " + std::to_string(i + 1));
        EXPECT_EQ(got.rank, want.at("position").get<int>());
        if (want.at("real_url").is_string()) {
          EXPECT_EQ(got.source, AddressSource::target) << got.address << " link " << got.link;
          EXPECT_EQ(got.address, want.at("real_url").get<std::string>());
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvalo
