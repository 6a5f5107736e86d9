#include "run/csv_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvalo {
namespace {

class Rows : public TableReader {
public:
  explicit Rows(std::vector<std::vector<Text>> rows, int columns)
      : rows_(std::move(rows)), columns_(columns) {}
  int row_count() const override { return static_cast<int>(rows_.size()); }
  int column_count() const override { return columns_; }
  Text cell(int row, int column) const override {
    const auto& r = rows_.at(static_cast<std::size_t>(row));
    return static_cast<std::size_t>(column) < r.size() ? r[static_cast<std::size_t>(column)] : Text();
  }

private:
  std::vector<std::vector<Text>> rows_;
  int columns_;
};

const Text banner = Text(csv_banner) + "\r\n\r\n";
const Text single_header = "\xD0\xF2\xBA\xC5,\xB9\xD8\xBC\xFC\xB4\xCA,\xC5\xC5\xC3\xFB,URL";
const Text multi_header = "\xD0\xF2\xBA\xC5,\xB9\xD8\xBC\xFC\xB4\xCA,";

TEST(CsvExport, BannerIsTheProgramsTextFollowedByAnAddress) {
  // "--由BrennikKorvalo生成，" then the address, on one line.
  const Text start = "--\xD3\xC9" "BrennikKorvalo" "\xC9\xFA\xB3\xC9\xA3\xAC";
  ASSERT_EQ(Text(csv_banner).rfind(start, 0), 0u);
  EXPECT_EQ(Text(csv_banner).find_first_of("\r\n"), Text::npos);
  EXPECT_GT(csv_banner.size(), start.size());
}

TEST(CsvExport, SingleSiteFiles) {
  EXPECT_EQ(build_single_site_csv(Rows({}, 4)), banner + single_header);

  // Ranked with a landing address, then unranked: no line end after the last row.
  Rows two({{"1", "\xD6\xD0", "3", "http://a.example/x"}, {"2", "b", "-", " "}}, 4);
  EXPECT_EQ(build_single_site_csv(two),
            banner + single_header + "\r\n1,\xD6\xD0,3,http://a.example/x\r\n2,b,-, ");
}

TEST(CsvExport, MultiSiteFiles) {
  // Before any multi-site run: no sites, no rows.
  EXPECT_EQ(build_multi_site_csv(Rows({}, 2), {}), banner + multi_header + "\r\n");

  Rows two({{"1", "k1", "3", "-"}, {"2", "k2", "-", "10"}}, 4);
  EXPECT_EQ(build_multi_site_csv(two, {"a.example", "b.example"}),
            banner + multi_header + "a.example,b.example,\r\n1,k1,3,-,\r\n2,k2,-,10,\r\n");
}

TEST(CsvExport, CellsThatWouldBreakTheLineAreQuoted) {
  struct Case {
    Text cell;
    bool guard;
    Text field;
  };
  const std::vector<Case> cases = {
      {"plain", false, "plain"},
      {"", false, ""},
      {" ", true, " "},
      {"a,b", false, "\"a,b\""},
      {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
      {"two\r\nlines", false, "\"two\r\nlines\""},
      {"lf\nonly", false, "\"lf\nonly\""},
      // Landing addresses from the web never run as a spreadsheet formula.
      {"=HYPERLINK(1)", true, "'=HYPERLINK(1)"},
      {"+1", true, "'+1"},
      {"-2", true, "'-2"},
      {"@sum", true, "'@sum"},
      {"=a,b", true, "\"'=a,b\""},
      {"-", true, "-"},
      {"=kept", false, "=kept"},
      // Double-byte characters whose second byte is a comma-free high byte stay as they are.
      {"\xD6\xD0\xCE\xC4", false, "\xD6\xD0\xCE\xC4"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.cell, c.guard), c.field) << c.cell;
}

TEST(CsvExport, AKeywordWithACommaStaysInItsColumn) {
  Rows row({{"1", "a,b", "-", " "}}, 4);
  EXPECT_EQ(build_single_site_csv(row), banner + single_header + "\r\n1,\"a,b\",-, ");
}

TEST(CsvExport, WriteFileReplacesAndReportsFailure) {
  const std::string path = ::testing::TempDir() + "korvalo_export_test.csv";
  ASSERT_TRUE(write_file(path, "first, longer content"));
  ASSERT_TRUE(write_file(path, "second"));
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
  std::remove(path.c_str());

  EXPECT_FALSE(write_file(::testing::TempDir() + "no/such/folder/x.csv", "x"));
}

}  // namespace
}  // namespace korvalo
