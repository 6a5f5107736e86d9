// korvalo-cli: rank checks without windows, for servers and scheduled jobs.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/alert_report.h"
#include "korvalo/version.h"
#include "cli/history_command.h"
#include "cli/keyword_file.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/proxy_notice.h"
#include "cli/run_settings.h"
#include "cli/queue_command.h"
#include "query/engine_host.h"
#include "net/proxy_address.h"
#include "run/batch.h"
#include "run/proxy_pool.h"
#include "run/csv_export.h"
#include "history/recorder.h"
#include "run/output_file.h"
#include "run/statistics.h"
#include "text/text.h"

namespace {

// on_interrupt sets this on SIGINT or SIGTERM. It is passed to run_batch, store_all,
// report_run_moves and run_worker_command, which read it to stop early.
std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) { interrupted.store(true); }

// These are the exit statuses that usage_text lists; a failed output write exits with 1 instead.
constexpr int exit_done = 0;
constexpr int exit_usage = 2;
constexpr int exit_no_page = 3;
constexpr int exit_not_stored = 4;
constexpr int exit_run_held = 5;
constexpr int exit_interrupted = 130;

// What the history keeps of a run's settings.
korvalo::RunSettings run_settings_of(const korvalo::BatchSettings& s, const korvalo::cli::Options& o) {
  korvalo::RunSettings r;
  r.mode = s.mode;
  // A single-site run is kept with its one domain as the site list, so both modes store a list of
  // sites.
  r.sites = s.mode == korvalo::RunMode::multi_site ? *s.sites : std::vector<korvalo::Text>{s.domain};
  // The engine given by --engine is kept by its origin; without one, engine_host is kept.
  r.engine = s.engine ? s.engine->origin() : s.engine_host;
  r.search_engine = s.search_engine;
  r.depth = s.depth;
  r.threads = o.threads;
  r.interval_ms = o.interval_ms;
  r.smart_wait = o.smart_wait;
  r.smart_block = o.smart_block;
  r.smart_minutes = o.smart_minutes;
  r.landing = o.landing;
  return r;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "korvalo-cli: %s (see --help)\n", message.c_str());
  return exit_usage;
}

bool to_standard_output(const std::string& path) { return path.empty() || path == "-"; }

// "" when written; otherwise one line naming the problem.
std::string write_output(const std::string& path, const std::string& bytes) {
  if (to_standard_output(path)) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // One write call may take only part of the bytes, so it is repeated until all are written. A
      // return of 0 or less ends with an error.
      const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return "cannot write standard output";
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
  return korvalo::write_file_replacing(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvalo;
  using namespace korvalo::cli;

  // The version is told before anything else is looked at.
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    // --version before any "--" wins over every other word, even words that parse_options would
    // refuse.
    if (std::string_view(argv[i]) == "--version") {
      std::printf("korvalo-cli %s\n", kVersion);
      return exit_done;
    }
  }

  const std::string command = argc >= 2 ? argv[1] : "";
  // Subcommands take the words after their name and bypass parse_options. Only the worker installs
  // the interrupt handler here.
  if (command == "history" || command == "queue" || command == "worker") {
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "worker") {
      struct sigaction action {};
      action.sa_handler = on_interrupt;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, nullptr);
      sigaction(SIGTERM, &action, nullptr);
    }
    const CommandOutput done = command == "history" ? run_history_command(args)
                               : command == "queue" ? run_queue_command(args)
                                                    : run_worker_command(args, interrupted);
    // A usage status from a subcommand is reported with the --help hint, and none of its output is
    // written.
    if (done.status == exit_usage) return usage_error(done.error);
    if (!done.error.empty()) std::fprintf(stderr, "korvalo-cli: %s\n", done.error.c_str());
    // Standard output is written after any error line, and a failed write turns the status into 1.
    if (const std::string problem = write_output("", done.out); !problem.empty()) {
      std::fprintf(stderr, "korvalo-cli: %s\n", problem.c_str());
      return 1;
    }
    return done.status;
  }

  const ParseResult parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) return usage_error(parsed.error);
  const Options& o = parsed.options;
  if (o.help) {
    std::fputs(usage_text().c_str(), stdout);
    return exit_done;
  }

  // Everything that can be wrong with the input is said before the first query.
  const FileBytes keyword_bytes = read_text_input(o.keyword_file);
  // A keyword file that cannot be read or is not text counts as a usage error, like a bad option.
  if (!keyword_bytes.error.empty()) return usage_error(keyword_bytes.error);
  const std::vector<Text> keywords = keywords_from_file(keyword_bytes.bytes);

  BatchSettings settings;
  if (const std::string problem = apply_run_options(o, settings); !problem.empty()) return usage_error(problem);
  // There is one column per site in a multi-site run. The table is built with 2 + result_columns
  // columns.
  int result_columns = 2;
  if (o.multi_site()) {
    settings.mode = RunMode::multi_site;
    const FileBytes site_bytes = read_text_input(o.sites_file);
    if (!site_bytes.error.empty()) return usage_error(site_bytes.error);
    auto sites = std::make_shared<const std::vector<Text>>(sites_from_file(site_bytes.bytes));
    // A site file of only blank lines gives no sites and is refused before any query.
    if (sites->empty()) return usage_error("no site in " + o.sites_file);
    result_columns = static_cast<int>(sites->size());
    settings.sites = std::move(sites);
  } else {
    // The --site domain is decoded like file text: well-formed UTF-8 becomes Text, and other bytes
    // are kept as GB18030.
    settings.domain = decode_file_text(o.site);
  }
  if (!to_standard_output(o.output)) {
    // The output path is checked now, so a bad path fails before any query rather than after the
    // whole run.
    if (const std::string problem = check_output_path(o.output); !problem.empty()) return usage_error(problem);
  }

  // The history is opened (and a resumed run checked) before the first query.
  std::unique_ptr<HistoryRun> history;
  if (!o.history.empty()) {
    std::string error;
    const HistoryStart start = o.resume            ? HistoryStart::resume
                               : o.resume_or_start ? HistoryStart::resume_or_start
                                                   : HistoryStart::new_run;
    bool held = false;
    // held tells a run owned by another process apart from the other failures. That case ends with
    // exit_run_held instead of a usage error.
    history = start_history_run(o.history, start, run_settings_of(settings, o), keywords, error, &held);
    if (!history && held) {
      // Another process asks that run: this one starts nothing.
      std::fprintf(stderr, "korvalo-cli: %s\n", error.c_str());
      return exit_run_held;
    }
    if (!history) return usage_error(error);
    // Only --resume-or-start, which may either continue a run or start one, reports on standard
    // error that it continued.
    if (o.resume_or_start && history->resumed) {
      std::fprintf(stderr, "korvalo-cli: continuing run %lld (%d of %zu keywords done before)\n",
                   static_cast<long long>(history->run), history->rows_done_before, keywords.size());
    }
  }

  // The handler is installed only after the input checks, so an interrupt before this point ends
  // the process at once. From here on an interrupt only sets interrupted, and the run winds down.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::unique_ptr<ResultTable> own_table;
  // Without a history the table is owned here. With one, the HistoryRun's table is filled instead.
  if (!history) own_table = std::make_unique<ResultTable>(keywords, 2 + result_columns);
  ResultTable& table = history ? *history->table : *own_table;
  std::unique_ptr<HistoryRecorder> recorder;
  if (history) {
    // Only the history's rows_to_ask are queried: all rows for a new run.
    settings.rows = history->rows_to_ask;
    recorder = std::make_unique<HistoryRecorder>(*history->store, history->run, table, settings.mode,
                                                  o.multi_site() ? result_columns : 1);
    // The recorder holds the run's owner until recorder.reset() below destroys the recorder.
    recorder->hold(history->owner);
    settings.row_finished = [rec = recorder.get()](int row) { rec->row_finished(row); };
  }
  // Progress counts the rows actually asked: rows_to_ask when a history set them, else every row
  // of the table.
  const int asked = settings.rows ? static_cast<int>(settings.rows->size()) : table.row_count();
  Progress progress(stderr, ::isatty(STDERR_FILENO) != 0, asked);
  const BatchResult run = run_batch(settings, table, [&progress](int done) { progress.update(done); }, interrupted);
  progress.finish(run.finished);
  // Every answer goes into the history before the run is marked finished;
  // answers the store refuses are tried again for a while (until Ctrl-C).
  StoreOutcome stored;
  if (recorder) {
    // The run is marked finished only when it was not interrupted. The recorder is then reset,
    // which ends its hold on the run before the CSV is written.
    stored = recorder->store_all(!run.interrupted, interrupted);
    recorder.reset();
  }

  // The CSV is written even after an interruption, holding whatever the table holds.
  const Text csv = o.multi_site() ? build_multi_site_csv(table, *settings.sites) : build_single_site_csv(table);
  const std::string bytes = o.encoding == OutputEncoding::utf8 ? ansi_to_utf8(csv) : csv;
  if (const std::string problem = write_output(o.output, bytes); !problem.empty()) {
    std::fprintf(stderr, "korvalo-cli: %s\n", problem.c_str());
    return 1;
  }

  const int rows = asked;
  const int with_page = table.rows_with_result_page();
  if (!o.multi_site()) std::fprintf(stderr, "%s\n", describe_tops(count_tops(table)).c_str());
  std::fprintf(stderr, "%s\n", describe_answers(count_answers(table, 2, result_columns - (o.multi_site() ? 0 : 1))).c_str());
  std::fprintf(stderr, "%d of %d keywords got no result page (failed request, empty or verification page)\n",
               rows - with_page, rows);

  if (run.proxies) {
    for (const std::string& line : describe_proxy_counts(*run.proxies)) std::fprintf(stderr, "proxy %s\n", line.c_str());
  }

  // Answers left unstored keep the run unfinished. A failure only to mark the run finished is
  // reported separately, and not after an interruption, which never asks for that mark.
  if (stored.unstored > 0) {
    std::fprintf(stderr,
                 "korvalo-cli: %d answers are not in the history %s (%s); the run stays unfinished, "
                 "--resume continues it\n",
                 stored.unstored, history->store->name().c_str(), stored.error.c_str());
  } else if (history && !run.interrupted && !stored.finished) {
    std::fprintf(stderr, "korvalo-cli: the run is not marked finished in the history (%s)\n", stored.error.c_str());
  }
  // The run's result is written; what moved comes after it and never changes
  // the exit status. Only a run wholly in the history is compared.
  if (history && !run.interrupted && stored.finished && stored.unstored == 0) {
    report_run_moves(*history->store, history->run, alert_settings_of(o), &interrupted);
  }

  // The checks run in this order: an interruption comes before a storage problem, which comes
  // before a run where no row got a result page.
  if (run.interrupted) return exit_interrupted;
  if (history && (stored.unstored > 0 || !stored.finished)) return exit_not_stored;
  if (rows > 0 && with_page == 0) return exit_no_page;
  return exit_done;
}
