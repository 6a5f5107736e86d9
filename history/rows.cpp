/*
 * Converts between table cells and stored answers, and aggregates stored answers into report
 * lines. answers_in_row turns a row's cells into RowAnswer records, and count_change works out how
 * a batch shifts a run's answered, blocked and failed tallies. ReportTally gathers keyword × site
 * figures across runs. tally_report drives it: for each run it calls begin_run, reusing the
 * keyword list when the digest matches, feeds ranks from the kept rank text or from the source's
 * answers, and finally take() returns the sorted lines.
 */
#include "history/rows.h"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "history/run_ranks.h"

namespace korvalo {

const char* answer_record_name(AnswerRecord kind) {
  switch (kind) {
    case AnswerRecord::ranked: return "ranked";
    case AnswerRecord::not_ranked: return "not_ranked";
    case AnswerRecord::blocked: return "blocked";
    case AnswerRecord::failed: return "failed";
  }
  // Reached only for a value outside the four named ones, which is written as "failed".
  return "failed";
}

AnswerRecord answer_record_named(std::string_view name) {
  if (name == "ranked") return AnswerRecord::ranked;
  if (name == "not_ranked") return AnswerRecord::not_ranked;
  if (name == "blocked") return AnswerRecord::blocked;
  // Any unknown name reads back as failed.
  return AnswerRecord::failed;
}

// A rank is returned only for ranked answers whose cell starts with a decimal integer. from_chars
// stops at the first non-digit, so "12" and "12x" both give 12.
std::optional<int> stored_rank(const RowAnswer& a) {
  int rank = 0;
  if (a.kind == AnswerRecord::ranked &&
      std::from_chars(a.rank_cell.data(), a.rank_cell.data() + a.rank_cell.size(), rank).ec == std::errc()) {
    return rank;
  }
  return std::nullopt;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::string utc_text(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  // The result is a UTC time in a fixed-width form of 20 characters, which fits the buffer. String
  // order is therefore time order.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::vector<RowAnswer> answers_in_row(const ResultTable& table, int table_row, RunMode mode, int sites,
                                      int stored_row, const std::string& asked_at) {
  std::vector<RowAnswer> answers;
  // Single-site rows have one rank column (2); multi-site rows have one per site from 2.
  // Unrecognised cells are skipped, so an empty row gives no answers.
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

namespace {

struct RowCounts {
  int finals = 0;
  int blocked = 0;
  int failed = 0;
};

RowCounts counts_of(const std::map<int, AnswerRecord>& kinds) {
  RowCounts c;
  for (const auto& [site, kind] : kinds) {
    if (kind == AnswerRecord::ranked || kind == AnswerRecord::not_ranked) ++c.finals;
    if (kind == AnswerRecord::blocked) ++c.blocked;
    if (kind == AnswerRecord::failed) ++c.failed;
  }
  return c;
}

}  // namespace

CountChange count_change(int sites, const StoredKinds& before, const std::vector<RowAnswer>& batch) {
  StoredKinds after;
  CountChange change;
  for (const RowAnswer& a : batch) {
    // first_asked starts empty, so it takes the first answer's time. Both bounds compare as text,
    // which orders correctly for utc_text's form.
    if (change.first_asked.empty() || a.asked_at < change.first_asked) change.first_asked = a.asked_at;
    if (a.asked_at > change.last_asked) change.last_asked = a.asked_at;
    // Each row in the batch starts from its stored kinds, and then the batch overwrites per site.
    // A later answer for the same row and site replaces an earlier one.
    auto [it, fresh] = after.try_emplace(a.row);
    if (fresh) {
      if (const auto stored = before.find(a.row); stored != before.end()) it->second = stored->second;
    }
    it->second[a.site] = a.kind;
  }
  // A row counts as answered once it has as many final (ranked or not ranked) sites as the run has
  // sites, and at least 1. Example: with 2 sites, stored {0 ranked, 1 blocked}, and a batch
  // setting site 1 to ranked, answered rises by 1 and blocked falls by 1.
  const int needed = std::max(1, sites);
  for (const auto& [row, kinds] : after) {
    RowCounts was;
    if (const auto stored = before.find(row); stored != before.end()) was = counts_of(stored->second);
    const RowCounts is = counts_of(kinds);
    change.answered += (is.finals >= needed ? 1 : 0) - (was.finals >= needed ? 1 : 0);
    change.blocked += is.blocked - was.blocked;
    change.failed += is.failed - was.failed;
  }
  return change;
}

ReportTally::ReportTally(int top, const std::string& from, const std::string& to) : top_(top) {
  // Dividing the asked moment by 1000000 gives the day number on the same scale add() uses. An
  // empty bound stays 0, which add() treats as no limit.
  if (!from.empty()) from_day_ = asked_moment(from) / 1000000;
  if (!to.empty()) to_day_ = asked_moment(to) / 1000000;
}

void ReportTally::begin_run(std::int64_t run, const std::vector<Text>* keywords, const std::vector<Text>& sites) {
  run_ = run;
  // intern gives each distinct text a dense id. The stored pointer is to the map's own key, which
  // unordered_map never moves on rehash.
  const auto intern = [](std::unordered_map<Text, int>& ids, std::vector<const Text*>& texts, const Text& text) {
    const auto [it, fresh] = ids.try_emplace(text, static_cast<int>(texts.size()));
    if (fresh) texts.push_back(&it->first);
    return it->second;
  };
  bool same = true;
  if (keywords != nullptr) {
    std::vector<int> rows;
    rows.reserve(keywords->size());
    for (const Text& k : *keywords) rows.push_back(intern(keyword_ids_, keyword_texts_, k));
    same = rows == row_keywords_;
    row_keywords_ = std::move(rows);
  }
  std::vector<int> columns;
  columns.reserve(sites.size());
  for (const Text& s : sites) columns.push_back(intern(site_ids_, site_texts_, s));
  same = same && columns == run_sites_;
  run_sites_ = std::move(columns);
  // The row × site cache of line indices is reset only when the keyword or site list differs from
  // the previous run or its size is off. A null `keywords` keeps the previous list.
  if (!same || line_cache_.size() != row_keywords_.size() * run_sites_.size()) {
    line_cache_.assign(row_keywords_.size() * run_sites_.size(), -1);
  }
}

int ReportTally::line_of(int row, int site) {
  const std::size_t at = static_cast<std::size_t>(row) * run_sites_.size() + static_cast<std::size_t>(site);
  int& cached = line_cache_[at];
  if (cached >= 0) return cached;
  const int keyword = row_keywords_[static_cast<std::size_t>(row)];
  const int column = run_sites_[static_cast<std::size_t>(site)];
  // The keyword id goes in the high 32 bits and the site id in the low 32, so each keyword × site
  // pair maps to one Line, whichever runs contain it.
  const std::uint64_t key = (static_cast<std::uint64_t>(keyword) << 32) | static_cast<std::uint32_t>(column);
  const auto [where, fresh] = line_of_.try_emplace(key, static_cast<int>(lines_.size()));
  if (fresh) {
    Line l;
    l.line.keyword = *keyword_texts_[static_cast<std::size_t>(keyword)];
    l.line.site = *site_texts_[static_cast<std::size_t>(column)];
    lines_.push_back(std::move(l));
  }
  cached = where->second;
  return cached;
}

void ReportTally::add(int row, int site, std::optional<int> rank, std::int64_t asked, std::string_view rank_cell) {
  if (row < 0 || site < 0 || row >= static_cast<int>(row_keywords_.size()) ||
      site >= static_cast<int>(run_sites_.size())) {
    return;
  }
  const int day = static_cast<int>(asked / 1000000);
  // Answers outside the from/to days are ignored entirely and do not even count their run.
  if ((from_day_ != 0 && day < from_day_) || (to_day_ != 0 && day > to_day_)) return;
  Line& l = lines_[static_cast<std::size_t>(line_of(row, site))];
  // counted_run, and in_top_run below, let each run count at most once per line, however many
  // answers it adds.
  if (l.counted_run != run_) {
    l.counted_run = run_;
    ++l.line.runs;
  }
  if (rank) {
    if (l.line.best_rank == 0 || *rank < l.line.best_rank) l.line.best_rank = *rank;
    if (*rank <= top_) {
      if (l.in_top_run != run_) {
        l.in_top_run = run_;
        ++l.line.runs_in_top;
      }
      // days stays sorted and distinct: a later day is appended, and an earlier one is inserted in
      // place unless already present. Example: {3,5} plus day 4 gives {3,4,5}; day 5 again changes
      // nothing.
      if (l.days.empty() || l.days.back() < day) {
        l.days.push_back(day);
      } else if (const auto at = std::lower_bound(l.days.begin(), l.days.end(), day);
                 at == l.days.end() || *at != day) {
        l.days.insert(at, day);
      }
    }
  }
  // The last rank cell comes from the latest asked moment. On a tie the higher run id wins, and
  // within the same run the later add wins.
  if (l.last_run == 0 || asked > l.last_asked || (asked == l.last_asked && run_ >= l.last_run)) {
    l.last_asked = asked;
    l.last_run = run_;
    l.line.last_rank_cell.assign(rank_cell);
  }
}

std::vector<ReportLine> ReportTally::take() {
  std::vector<ReportLine> out;
  out.reserve(lines_.size());
  for (Line& l : lines_) {
    l.line.days_in_top = static_cast<int>(l.days.size());
    out.push_back(std::move(l.line));
  }
  // Lines are emptied but the interned texts are kept, and every cache slot is reset at its
  // current size, so the tally can be reused.
  lines_.clear();
  line_of_.clear();
  line_cache_.assign(line_cache_.size(), -1);
  std::sort(out.begin(), out.end(), [](const ReportLine& a, const ReportLine& b) {
    return std::tie(a.keyword, a.site) < std::tie(b.keyword, b.site);
  });
  return out;
}

std::vector<ReportLine> tally_report(ReportTally& tally, const std::vector<ReportRun>& runs,
                                     const ReportSource& source, std::string& error) {
  std::string loaded;  // the digest of the keyword list the tally holds
  std::vector<Text> keywords, sites;
  std::string ranks;
  std::vector<RunRank> kept;
  for (const ReportRun& run : runs) {
    sites.clear();
    bool found = false;
    if (!source.sites(run.id, sites, error) || !source.kept_ranks(run.id, ranks, found, error)) return {};
    // A run whose keyword digest matches the list already in the tally skips reading keywords.
    // `loaded` starts empty, so the first run always reads them.
    if (!loaded.empty() && run.keywords_digest == loaded) {
      tally.begin_run(run.id, nullptr, sites);
    } else {
      keywords.clear();
      if (!source.keywords(run.id, keywords, error)) return {};
      tally.begin_run(run.id, &keywords, sites);
      loaded = keyword_list_digest(keywords);
    }
    // The kept rank text is used when present and readable; otherwise the source feeds its
    // answers. Any source failure returns an empty list.
    if (found && read_run_ranks(ranks, kept)) {
      for (const RunRank& r : kept) tally.add(r.row, r.site, r.rank, r.asked, r.cell);
    } else if (!source.answers(run.id, tally, error)) {
      return {};
    }
  }
  return tally.take();
}

}  // namespace korvalo
