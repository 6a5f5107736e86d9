/*
 * Starts or resumes a stored run for a batch, and serves the read-only history subcommands.
 * start_history_run opens the store and picks a run to continue or begins a new one. It takes the
 * run's lease before reading it and checks, with run_difference, that the stored input matches the
 * asked one. run_history_command parses options after PATH and the subcommand, and rejects options
 * that belong to other subcommands. It then opens an existing history and renders the chosen query
 * as CSV with CR LF line ends. Usage errors return status 2 and store errors return 1.
 */
#include "cli/history_command.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "cli/keyword_file.h"
#include "query/answer_kind.h"
#include "run/csv_export.h"
#include "history/engine_ranks.h"
#include "history/rank_moves.h"
#include "history/resume.h"
#include "history/same_input.h"
#include "history/pg_connection.h"
#include "text/text.h"
#include "text/system_path.h"

namespace korvalo::cli {

namespace {

// Exit status for a wrong command line; errors that the store reports after it has opened use 1.
constexpr int kUsage = 2;

const char* mode_name(RunMode mode) { return mode == RunMode::multi_site ? "multi-site" : "single-site"; }

Text join_sites(const std::vector<Text>& sites) {
  Text joined;
  // Sites are joined with single spaces and no leading or trailing space; an empty list gives an
  // empty text.
  for (const Text& s : sites) joined += (joined.empty() ? "" : " ") + s;
  return joined;
}

// One CSV line of `fields` (each already a field), CR LF at the end.
Text line(const std::vector<Text>& fields) {
  Text out;
  // Fields are joined exactly as given, so text fields go through field() first, while numbers,
  // times and fixed headers are passed as they are.
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
  return out + "\r\n";
}

Text field(const Text& text) { return csv_field(text, true); }

std::optional<std::int64_t> parse_number(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Accepts only a whole string of digits: "12" gives 12, while "", "12a", "-3" and an
  // out-of-range number give nothing.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

bool is_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Only the shape is checked (digits everywhere but the two dashes), so a month of 13 still
  // passes.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

CommandOutput usage(std::string message) { return {kUsage, {}, std::move(message)}; }

// Tells standard error how far an upgrade of the history's schema has come.
void migration_progress(std::int64_t done, std::int64_t total) {
  // Prints a heading when the first run is done, then a line every 50 runs and at the end; for 120
  // runs, lines come at 50, 100 and 120.
  if (done == 1) std::fprintf(stderr, "korvalo-cli: upgrading the history (%lld runs)\n", static_cast<long long>(total));
  if (done == total || done % 50 == 0) {
    std::fprintf(stderr, "korvalo-cli: history upgrade %lld of %lld runs\n", static_cast<long long>(done),
                 static_cast<long long>(total));
  }
}

Text runs_csv(const std::vector<RunSummary>& runs) {
  Text out = line({"id", "started", "ended", "mode", "engine", "sites", "keywords", "answered",
                   Text(answer_text::kBlocked), Text(answer_text::kFailed)});
  for (const RunSummary& r : runs) {
    // started and ended go in unquoted, while engine and site text from the settings goes through
    // field().
    out += line({std::to_string(r.id), r.started, r.ended, mode_name(r.settings.mode), field(r.settings.search_engine),
                 field(join_sites(r.settings.sites)), std::to_string(r.keywords), std::to_string(r.answered),
                 std::to_string(r.blocked), std::to_string(r.failed)});
  }
  return out;
}

Text trend_csv(const std::vector<TrendPoint>& points) {
  Text out = line({"run", "time", "site", "rank", "landing"});
  for (const TrendPoint& p : points) {
    out += line({std::to_string(p.run), p.asked_at, field(p.site), field(p.rank_cell), field(p.landing)});
  }
  return out;
}

Text report_csv(const std::vector<ReportLine>& lines, int top) {
  const std::string n = std::to_string(top);
  // The headers name the chosen limit; for example, --top 10 gives "runs in TOP10".
  Text out = line({"keyword", "site", "runs", "runs in TOP" + n, "days in TOP" + n, "best rank", "last rank"});
  for (const ReportLine& l : lines) {
    // A best rank of 0 or less means that none was seen, and it is written as "-".
    out += line({field(l.keyword), field(l.site), std::to_string(l.runs), std::to_string(l.runs_in_top),
                 std::to_string(l.days_in_top), l.best_rank > 0 ? std::to_string(l.best_rank) : "-",
                 field(l.last_rank_cell)});
  }
  return out;
}

// "keyword,site,engine,before,after,move", then one line per move.
Text changes_csv(const std::vector<RankMove>& moves) {
  Text out = line({"keyword", "site", "engine", "before", "after", "move"});
  for (const RankMove& m : moves) {
    // The move is the program's own text ("+2", "-7", 新, 出), written as it is.
    out += line({field(m.keyword), field(m.site), field(m.search_engine), field(m.before), field(m.after),
                 move_text(m)});
  }
  return out;
}

// The last finished run (of `search_engine`, "" for any); nothing when none.
std::optional<std::int64_t> last_finished_run(const std::vector<RunSummary>& runs, const std::string& search_engine) {
  // Walks from the back, so the finished run nearest the end of the list wins; an empty engine
  // name matches every engine.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (!it->ended.empty() && (search_engine.empty() || it->settings.search_engine == search_engine)) return it->id;
  }
  return std::nullopt;
}

}  // namespace

std::string run_difference(const RunSummary& stored, const std::vector<Text>& stored_keywords,
                           const RunSettings& asked, const std::vector<Text>& keywords) {
  const std::string run = "run " + std::to_string(stored.id);
  // Checks go from coarse to fine, and the first difference found is returned: mode, site count,
  // each site in order, keywords in their common prefix, then the keyword count. An empty result
  // means the input matches.
  if (stored.settings.mode != asked.mode) {
    return std::string("mode differs from ") + run + " (" + mode_name(stored.settings.mode) + ", not " +
           mode_name(asked.mode) + ")";
  }
  const std::vector<Text>& a = stored.settings.sites;
  const std::vector<Text>& b = asked.sites;
  if (a.size() != b.size()) {
    return "site list differs from " + run + " (" + std::to_string(a.size()) + " sites, not " +
           std::to_string(b.size()) + ")";
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return "site differs from " + run + " (" + ansi_to_utf8(a[i]) + ", not " + ansi_to_utf8(b[i]) + ")";
    }
  }
  // Comparing the common prefix first names the first differing row; only when one list is a
  // prefix of the other is the count reported, for example 5 stored keywords against 7 asked gives
  // "5 keywords, not 7".
  const std::size_t common = std::min(stored_keywords.size(), keywords.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (stored_keywords[i] != keywords[i]) {
      return "keyword list differs from " + run + " (row " + std::to_string(i + 1) + ")";
    }
  }
  if (stored_keywords.size() != keywords.size()) {
    return "keyword list differs from " + run + " (" + std::to_string(stored_keywords.size()) + " keywords, not " +
           std::to_string(keywords.size()) + ")";
  }
  return {};
}

std::unique_ptr<HistoryRun> start_history_run(const std::string& path, HistoryStart start, const RunSettings& settings,
                                              const std::vector<Text>& keywords, std::string& error, bool* held) {
  if (held != nullptr) *held = false;
  auto h = std::make_unique<HistoryRun>();
  h->store = open_history(path, error, migration_progress);
  if (!h->store) return nullptr;
  h->owner = new_run_owner();
  // Single-site tables have rank and landing columns and multi-site tables one per site; the table
  // adds two more for the number and the keyword.
  const int columns = settings.mode == RunMode::multi_site ? static_cast<int>(settings.sites.size()) : 2;
  std::int64_t continued = 0;  // the run taken up; 0: a new run
  // resume_or_start continues the latest run of the same input only when it has no end time and
  // otherwise starts anew; resume needs some unfinished run and fails without one; any other start
  // begins a new run.
  if (start == HistoryStart::resume_or_start) {
    const std::optional<RunSummary> latest = latest_run_of_input(*h->store, settings, keywords, error);
    if (!error.empty()) return nullptr;
    if (latest && latest->ended.empty()) continued = latest->id;
  } else if (start == HistoryStart::resume) {
    const std::optional<RunSummary> last = last_unfinished_run(*h->store, error);
    if (!error.empty()) return nullptr;
    if (!last) {
      error = h->store->name() + ": no unfinished run to resume";
      return nullptr;
    }
    continued = last->id;
  }
  if (continued == 0) {
    const std::optional<std::int64_t> run =
        h->store->begin_owned_run(settings, keywords, h->owner, kRunLeaseSeconds, error);
    if (!run) return nullptr;
    h->run = *run;
    h->table = std::make_unique<ResultTable>(keywords, 2 + columns);
    // A new run asks every row, numbered from 1.
    for (int row = 1; row <= static_cast<int>(keywords.size()); ++row) h->rows_to_ask.push_back(row);
    return h;
  }
  // Taken before it is read: what its last owner wrote is all there.
  const std::optional<RunTake> take = h->store->take_run(continued, h->owner, kRunLeaseSeconds, error);
  if (!take) return nullptr;
  // Another owner holds the lease: *held lets the caller tell this case apart from other errors,
  // and nothing is released because nothing was taken.
  if (!take->taken) {
    error = h->store->name() + ": run " + std::to_string(continued) + " is being asked by " +
            (take->holder ? owner_text(*take->holder) : std::string("another program")) + "; nothing started";
    if (held != nullptr) *held = true;
    return nullptr;
  }
  // Every failure after the take gives the lease back, so the run stays resumable; release errors
  // are dropped because error already holds the reason.
  const auto let_go = [&] {
    std::string ignored;
    h->store->release_run(continued, h->owner, ignored);
  };
  std::optional<StoredRun> stored = load_run(*h->store, continued, error);
  if (!stored) {
    let_go();
    return nullptr;
  }
  if (std::string difference = run_difference(stored->summary, stored->keywords, settings, keywords);
      !difference.empty()) {
    let_go();
    error = std::move(difference);
    return nullptr;
  }
  h->run = continued;
  h->table = std::move(stored->table);
  h->rows_to_ask = std::move(stored->rows_to_ask);
  // The rows already done are those not left to ask; for example, 100 keywords with 30 rows left
  // give 70.
  h->rows_done_before = static_cast<int>(keywords.size() - h->rows_to_ask.size());
  h->resumed = true;
  return h;
}

CommandOutput run_history_command(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage("history needs PATH and one of runs, trend, report, export, changes, engines");
  const std::string& path = args[0];
  const std::string& command = args[1];
  std::vector<std::string> positional;
  // The output stays in the program's stored text unless --encoding utf-8 asks for conversion at
  // the end.
  bool utf8 = false;
  std::optional<std::string> site;
  std::optional<std::int64_t> top;
  std::string from, to, search_engine;
  std::optional<std::int64_t> run_id, against, min_move;
  // Options start after PATH and the command: those listed in takes_value consume the next
  // argument, any other word starting with "--" is rejected, and the rest are positional.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool takes_value = arg == "--encoding" || arg == "--site" || arg == "--top" || arg == "--from" ||
                             arg == "--to" || arg == "--search-engine" || arg == "--run" || arg == "--against" ||
                             arg == "--min-move";
    if (!takes_value) {
      if (arg.rfind("--", 0) == 0) return usage("unknown option " + arg);
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= args.size()) return usage(arg + " needs a value");
    const std::string& value = args[++i];
    if (arg == "--encoding") {
      if (value == "gbk" || value == "GBK") {
        utf8 = false;
      } else if (value == "utf-8" || value == "utf8" || value == "UTF-8") {
        utf8 = true;
      } else {
        return usage("--encoding must be gbk or utf-8, not \"" + value + "\"");
      }
    } else if (arg == "--site") {
      site = decode_file_text(value);
    } else if (arg == "--search-engine") {
      if (value.empty()) return usage("--search-engine needs an engine name");
      search_engine = value;
    } else if (arg == "--run" || arg == "--against") {
      const std::optional<std::int64_t> id = parse_number(value);
      // Run numbers start at 1; the same check serves both --run and --against.
      if (!id || *id < 1) return usage(arg + " needs a run number, not \"" + value + "\"");
      (arg == "--run" ? run_id : against) = id;
    } else if (arg == "--min-move") {
      min_move = parse_number(value);
      if (!min_move || *min_move < 1) return usage("--min-move needs a whole number from 1, not \"" + value + "\"");
    } else if (arg == "--top") {
      top = parse_number(value);
      if (!top || *top < 1 || *top > 1000) return usage("--top needs a whole number from 1 to 1000, not \"" + value + "\"");
    } else {
      if (!is_date(value)) return usage(arg + " needs a date YYYY-MM-DD, not \"" + value + "\"");
      (arg == "--from" ? from : to) = value;
    }
  }

  // trend and export take exactly one positional argument, and every other command takes none.
  const std::size_t wanted = command == "trend" || command == "export" ? 1 : 0;
  if (command != "runs" && command != "trend" && command != "report" && command != "export" && command != "changes" &&
      command != "engines") {
    return usage("unknown history command \"" + command + "\" (runs, trend, report, export, changes, engines)");
  }
  if (positional.size() != wanted) {
    // When a command that takes none gets some, the first extra word is named in the message.
    return usage(command == "trend"    ? std::string("history trend needs one KEYWORD")
                 : command == "export" ? std::string("history export needs one RUN_ID")
                                       : "history " + command + " takes no " + positional.front());
  }
  if (command == "report" && !top) return usage("history report needs --top N");
  if (site && command != "trend" && command != "engines") return usage("--site belongs to history trend and engines");
  if (command == "engines" && (!site || site->empty())) return usage("history engines needs --site SITE");
  if (!search_engine.empty() && command != "trend" && command != "report" && command != "changes") {
    return usage("--search-engine belongs to history trend, report and changes");
  }
  if ((run_id || against || min_move) && command != "changes") {
    return usage("--run, --against and --min-move belong to history changes");
  }

  // Reading never creates a history.
  std::error_code missing;
  // Only file paths are checked for existence; a PostgreSQL URL goes straight to open_history.
  if (!is_postgres_url(path) && !std::filesystem::exists(path_of(path), missing)) {
    return usage(path + ": no such history file");
  }
  std::string error;
  std::unique_ptr<HistoryStore> store = open_history(path, error, migration_progress);
  if (!store) return usage(error);

  Text out;
  if (command == "runs") {
    const std::vector<RunSummary> runs = store->runs(error);
    out = runs_csv(runs);
  } else if (command == "trend") {
    const std::vector<TrendPoint> points =
        store->trend(decode_file_text(positional.front()), site, search_engine, error);
    out = trend_csv(points);
  } else if (command == "report") {
    const std::vector<ReportLine> lines = store->report(static_cast<int>(*top), from, to, search_engine, error);
    out = report_csv(lines, static_cast<int>(*top));
  } else if (command == "engines") {
    out = engine_ranks_csv(engine_ranks(*store, *site, error));
  } else if (command == "changes") {
    if (!run_id) {
      // Without --run, the changes are those of the last finished run, of the chosen engine when
      // one is given.
      run_id = last_finished_run(store->runs(error), search_engine);
      if (!error.empty()) return {1, {}, error};
      if (!run_id) {
        return usage(store->name() + (search_engine.empty() ? std::string(": no finished run")
                                                   : ": no finished run of " + search_engine));
      }
    }
    std::optional<RunMoves> moves = run_moves(*store, *run_id, against, error);
    if (!moves) return usage(error);
    std::vector<RankMove> shown;
    for (RankMove& m : moves->moves) {
      // Moves of other engines are skipped, and --min-move drops only up and down moves smaller
      // than it, so other kinds of move are never dropped by it; with --min-move 3 a move of -2 is
      // dropped and a move of -5 kept.
      if (!search_engine.empty() && m.search_engine != search_engine) continue;
      const bool placed = m.kind == MoveKind::up || m.kind == MoveKind::down;
      if (placed && min_move && std::abs(m.places) < *min_move) continue;
      shown.push_back(std::move(m));
    }
    out = changes_csv(shown);
  } else {
    // The run number comes from the positional argument, and the CSV's shape follows the stored
    // run's mode.
    const std::optional<std::int64_t> id = parse_number(positional.front());
    if (!id) return usage("history export needs a run number, not \"" + positional.front() + "\"");
    const std::optional<StoredRun> stored = load_run(*store, *id, error);
    if (!stored) return usage(error);
    out = stored->summary.settings.mode == RunMode::multi_site
              ? build_multi_site_csv(*stored->table, stored->summary.settings.sites)
              : build_single_site_csv(*stored->table);
  }
  // The queries report problems through error rather than through their results, so any error left
  // set replaces the output with status 1.
  if (!error.empty()) return {1, {}, error};
  return {0, utf8 ? ansi_to_utf8(out) : out, {}};
}

}  // namespace korvalo::cli
