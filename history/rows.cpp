#include "history/rows.h"

#include <charconv>

namespace korvalo {

const char* answer_record_name(AnswerRecord kind) {
  switch (kind) {
    case AnswerRecord::ranked: return "ranked";
    case AnswerRecord::not_ranked: return "not_ranked";
    case AnswerRecord::blocked: return "blocked";
    case AnswerRecord::failed: return "failed";
  }
  return "failed";
}

AnswerRecord answer_record_named(std::string_view name) {
  if (name == "ranked") return AnswerRecord::ranked;
  if (name == "not_ranked") return AnswerRecord::not_ranked;
  if (name == "blocked") return AnswerRecord::blocked;
  return AnswerRecord::failed;
}

std::optional<int> stored_rank(const RowAnswer& a) {
  int rank = 0;
  if (a.kind == AnswerRecord::ranked &&
      std::from_chars(a.rank_cell.data(), a.rank_cell.data() + a.rank_cell.size(), rank).ec == std::errc()) {
    return rank;
  }
  return std::nullopt;
}

std::string utc_text(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::vector<RowAnswer> answers_in_row(const ResultTable& table, int table_row, RunMode mode, int sites,
                                      int stored_row, const std::string& asked_at) {
  std::vector<RowAnswer> answers;
  const int columns = mode == RunMode::multi_site ? sites : 1;
  for (int site = 0; site < columns; ++site) {
    Text cell = table.cell(table_row, 2 + site);
    const std::optional<AnswerRecord> kind = answer_record_of(cell);
    if (!kind) continue;
    RowAnswer a;
    a.row = stored_row;
    a.site = site;
    a.kind = *kind;
    a.rank_cell = std::move(cell);
    if (mode == RunMode::single_site) a.landing = table.cell(table_row, 3);
    a.asked_at = asked_at;
    answers.push_back(std::move(a));
  }
  return answers;
}

void ReportBuilder::add(Text keyword, Text site, std::optional<int> rank, const std::string& day, Text rank_cell) {
  if (lines_.empty() || lines_.back().keyword != keyword || lines_.back().site != site) {
    days_.clear();
    ReportLine line;
    line.keyword = std::move(keyword);
    line.site = std::move(site);
    lines_.push_back(std::move(line));
  }
  ReportLine& line = lines_.back();
  ++line.runs;
  if (rank) {
    if (line.best_rank == 0 || *rank < line.best_rank) line.best_rank = *rank;
    if (*rank <= top_) {
      ++line.runs_in_top;
      if (days_.insert(day).second) ++line.days_in_top;
    }
  }
  line.last_rank_cell = std::move(rank_cell);
}

}  // namespace korvalo
