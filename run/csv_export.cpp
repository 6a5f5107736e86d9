/*
 * Builds the exported CSV bytes from a TableReader: a banner line, an empty line, a header, then
 * the rows, with lines ending in CR LF. Each cell passes through append_field, which quotes cells
 * that hold separators and can put an apostrophe before cells a spreadsheet would read as
 * formulas.
 */
#include "run/csv_export.h"

#include "run/output_file.h"

namespace korvalo {

// GB18030 bytes of "--由BrennikKorvalo生成，" followed by the project's page.
const std::string_view csv_banner =
    "--\xD3\xC9" "BrennikKorvalo" "\xC9\xFA\xB3\xC9\xA3\xAC" "https://korvalo.example.org/";

namespace {

constexpr std::string_view crlf = "\r\n";
// "序号,关键词,"
constexpr std::string_view header_start = "\xD0\xF2\xBA\xC5,\xB9\xD8\xBC\xFC\xB4\xCA,";
// "排名,URL"
constexpr std::string_view single_header_rest = "\xC5\xC5\xC3\xFB,URL";

// Column of the landing address in the single-site list.
constexpr int landing_column = 3;

bool needs_quotes(std::string_view cell) {
  return cell.find_first_of(",\"\r\n") != std::string_view::npos;
}

// "-" is excluded because it is the rank cell of a keyword that did not rank.
bool looks_like_formula(std::string_view cell) {
  if (cell.empty() || cell == "-") return false;
  const char c = cell.front();
  return c == '=' || c == '+' || c == '-' || c == '@';
}

// The apostrophe goes inside the quotes, so =A,1 comes out as "'=A,1".
void append_field(Text& out, std::string_view cell, bool guard_formula) {
  const bool guard = guard_formula && looks_like_formula(cell);
  if (!needs_quotes(cell)) {
    if (guard) out += '\'';
    out += cell;
    return;
  }
  out += '"';
  if (guard) out += '\'';
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

Text csv_field(std::string_view cell, bool guard_formula) {
  Text out;
  append_field(out, cell, guard_formula);
  return out;
}

Text build_single_site_csv(const TableReader& table) {
  Text out;
  out.reserve(256 + static_cast<std::size_t>(table.row_count()) * 64);
  out += csv_banner;
  out += crlf;
  out += crlf;
  out += header_start;
  out += single_header_rest;
  const int rows = table.row_count();
  for (int r = 0; r < rows; ++r) {
    out += crlf;
    // Only the landing column is guarded; the number, keyword and rank cells are written as they
    // stand.
    for (int c = 0; c < 4; ++c) {
      if (c > 0) out += ',';
      append_field(out, table.cell(r, c), c == landing_column);
    }
  }
  return out;
}

Text build_multi_site_csv(const TableReader& table, const std::vector<Text>& site_list) {
  Text out;
  out.reserve(256 + static_cast<std::size_t>(table.row_count()) * 64);
  out += csv_banner;
  out += crlf;
  out += crlf;
  out += header_start;
  for (const Text& site : site_list) {
    append_field(out, site, false);
    out += ',';
  }
  out += crlf;
  const int rows = table.row_count();
  for (int r = 0; r < rows; ++r) {
    const int columns = table.column_count();
    // The column count comes from the reader, and every cell, the last included, is followed by a
    // comma.
    for (int c = 0; c < columns; ++c) {
      append_field(out, table.cell(r, c), false);
      out += ',';
    }
    out += crlf;
  }
  return out;
}

// True only when write_file_replacing reports no error text.
bool write_file(const std::string& path, std::string_view bytes) { return write_file_replacing(path, bytes).empty(); }

}  // namespace korvalo
