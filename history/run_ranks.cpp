/*
 * Packs a run's answers into one value and reads it back. RunRanksWriter gathers entries and a
 * table of distinct rank cells. take() writes the mark, the version, the cell table and the
 * entries as variable-length numbers, with row and moment as steps from the entry before.
 * read_run_ranks walks the same layout with Reader and sums the steps back. It refuses any value
 * that does not end exactly where the layout does.
 */
#include "history/run_ranks.h"

namespace korvalo {

namespace {

// The value's first bytes: its mark and the form's version.
constexpr char kMark = 'R';
constexpr char kVersion = 1;

// Seven bits a byte, lowest first, the top bit set on every byte but the last: 300 is written as
// 0xAC 0x02.
void put_number(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// Zigzag form keeps small negative steps short: 0, -1, 1, -2 become 0, 1, 2, 3.
void put_signed(std::string& out, std::int64_t v) {
  put_number(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

class Reader {
public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool number(std::uint64_t& v) {
    v = 0;
    // At most ten bytes are read; input that ends early, or a tenth byte still marked as
    // continuing, fails.
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= in_.size()) return false;
      const auto byte = static_cast<unsigned char>(in_[at_++]);
      v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool signed_number(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!number(u)) return false;
    // Undoes the zigzag form: 3 gives 1 ^ -1 = -2.
    v = static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
    return true;
  }
  bool bytes(std::size_t n, std::string_view& v) {
    // Written as a subtraction, so a huge `n` cannot wrap past the end.
    if (in_.size() - at_ < n) return false;
    v = in_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool at_end() const { return at_ == in_.size(); }

private:
  std::string_view in_;
  std::size_t at_ = 0;
};

}  // namespace

std::int64_t asked_moment(std::string_view asked_at) {
  std::int64_t moment = 0;
  int digits = 0;
  for (const char c : asked_at) {
    // Digits after the fourteenth are ignored, as is every non-digit character.
    if (digits == 14) break;
    if (c >= '0' && c <= '9') {
      moment = moment * 10 + (c - '0');
      ++digits;
    }
  }
  for (; digits < 14; ++digits) moment *= 10;
  return moment;
}

void RunRanksWriter::add(int row, int site, std::optional<int> rank, std::string_view asked_at,
                         std::string_view rank_cell) {
  // A cell takes the index it had when first seen; cells_ points at the map's own keys, which stay
  // in place as the map grows.
  const auto [at, fresh] = cell_index_.try_emplace(std::string(rank_cell), static_cast<std::uint32_t>(cells_.size()));
  if (fresh) cells_.push_back(&at->first);
  // Widening before the + 1 keeps INT_MAX from overflowing.
  entries_.push_back({row, site, rank ? std::int64_t{*rank} + 1 : 0, asked_moment(asked_at), at->second});
}

std::string RunRanksWriter::take() {
  std::string out;
  out.reserve(16 + entries_.size() * 6);
  out += kMark;
  out += kVersion;
  // The cell table comes first, so each entry can name its cell by index.
  put_number(out, cells_.size());
  for (const std::string* cell : cells_) {
    put_number(out, cell->size());
    out += *cell;
  }
  put_number(out, entries_.size());
  int row = 0;
  std::int64_t asked = 0;
  for (const Entry& e : entries_) {
    // The first entry steps from row 0 and moment 0; after it, rows in order step by 0 or 1.
    put_signed(out, static_cast<std::int64_t>(e.row) - row);
    put_number(out, static_cast<std::uint64_t>(e.site));
    put_number(out, static_cast<std::uint64_t>(e.rank));
    put_number(out, e.cell);
    put_signed(out, e.asked - asked);
    row = e.row;
    asked = e.asked;
  }
  // cells_ points into cell_index_'s keys, so the two are cleared together.
  entries_.clear();
  cells_.clear();
  cell_index_.clear();
  return out;
}

bool read_run_ranks(std::string_view value, std::vector<RunRank>& out) {
  out.clear();
  if (value.size() < 2 || value[0] != kMark || value[1] != kVersion) return false;
  Reader in(value.substr(2));
  const auto fail = [&] {
    out.clear();
    return false;
  };
  std::uint64_t count = 0;
  // Each cell and each entry takes at least one byte, so a larger count can only come from a
  // damaged value; this bounds the allocation.
  if (!in.number(count) || count > value.size()) return fail();
  std::vector<std::string_view> cells(static_cast<std::size_t>(count));
  for (std::string_view& cell : cells) {
    std::uint64_t size = 0;
    if (!in.number(size) || size > value.size() || !in.bytes(static_cast<std::size_t>(size), cell)) return fail();
  }
  if (!in.number(count) || count > value.size()) return fail();
  out.reserve(static_cast<std::size_t>(count));
  std::int64_t row = 0, asked = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::int64_t row_step = 0, asked_step = 0;
    std::uint64_t site = 0, rank = 0, cell = 0;
    if (!in.signed_number(row_step) || !in.number(site) || !in.number(rank) || !in.number(cell) ||
        !in.signed_number(asked_step)) {
      return fail();
    }
    row += row_step;
    asked += asked_step;
    // Checked after the sums, so steps that lead below row 0 or past INT32_MAX are refused; a
    // stored rank may be INT32_MAX + 1, which is rank INT32_MAX.
    if (row < 0 || row > INT32_MAX || site > INT32_MAX || rank > static_cast<std::uint64_t>(INT32_MAX) + 1 ||
        cell >= cells.size()) {
      return fail();
    }
    RunRank r;
    r.row = static_cast<int>(row);
    r.site = static_cast<int>(site);
    if (rank > 0) r.rank = static_cast<int>(rank - 1);
    r.asked = asked;
    // Each cell is a view into `value`, so the results last only while the caller keeps `value`.
    r.cell = cells[static_cast<std::size_t>(cell)];
    out.push_back(r);
  }
  // Trailing bytes also mark a damaged value.
  if (!in.at_end()) return fail();
  return true;
}

std::string keyword_list_digest(const std::vector<Text>& keywords) {
  // Two unrelated 64-bit hashes over each keyword's length and bytes.
  std::uint64_t a = 0xcbf29ce484222325ull, b = 0x9e3779b97f4a7c15ull ^ keywords.size();
  const auto byte = [&](unsigned char c) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b ^ c) * 0xff51afd7ed558ccdull;
    b ^= b >> 29;
  };
  for (const Text& k : keywords) {
    std::uint64_t n = k.size();
    // Each keyword's 8-byte length goes in before its bytes, so ["ab","c"] and ["a","bc"] differ.
    for (int i = 0; i < 8; ++i, n >>= 8) byte(static_cast<unsigned char>(n));
    for (const char c : k) byte(static_cast<unsigned char>(c));
  }
  std::string out(16, '\0');
  // State a fills bytes 0 to 7 and b fills 8 to 15, lowest byte first.
  for (int i = 0; i < 8; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(a >> (8 * i));
    out[static_cast<std::size_t>(8 + i)] = static_cast<char>(b >> (8 * i));
  }
  return out;
}

}  // namespace korvalo
