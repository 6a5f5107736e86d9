#pragma once
// The result list as a comma-separated file. No Qt here: the window's export
// and the command line write the same bytes.

#include <string>
#include <string_view>
#include <vector>

namespace korvalo {

using Text = std::string;

// Read access to a result table as it stands; cells are read whole.
class TableReader {
public:
  virtual ~TableReader() = default;
  virtual int row_count() const = 0;
  virtual int column_count() const = 0;
  virtual Text cell(int row, int column) const = 0;
};

// The first line of every export, up to its line end.
extern const std::string_view csv_banner;

// A cell as it goes into the file: as it stands, unless it holds a comma, a
// quotation mark, CR or LF (then quoted, inner quotation marks doubled), and
// with a leading apostrophe when `guard_formula` is set and it starts with
// "=", "+", "-" or "@" but is not the rank cell "-".
Text csv_field(std::string_view cell, bool guard_formula = false);

// Banner, empty line, "序号,关键词,排名,URL", then CR LF and the four cells of
// each row joined by ","; no line end after the last row.
Text build_single_site_csv(const TableReader& table);

// Banner, empty line, "序号,关键词," and each site followed by ",", CR LF; then
// every row's cells, each followed by ",", and CR LF.
Text build_multi_site_csv(const TableReader& table, const std::vector<Text>& site_list);

// Writes `bytes` to `path` as write_file_replacing() does: a file there is
// replaced whole or left as it was, a link's target is written, a device or a
// pipe is written in place. False when it cannot be written.
bool write_file(const std::string& path, std::string_view bytes);

}  // namespace korvalo
