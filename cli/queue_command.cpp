/*
 * Implements two subcommands over a PostgreSQL job queue. queue parses what a run asks for (sites,
 * keywords, search engine, depth, landing), enqueues it and prints the new run id. worker parses
 * how to ask (engine, pacing, proxies, alerts) and runs jobs until it is interrupted or, with
 * --until-empty, until no jobs remain. Both first reject options that belong to the other side
 * through foreign_option and then reuse the local run's parser. Argument problems exit with 2,
 * database failures with 1.
 */
#include "cli/queue_command.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <set>

#include "cli/alert_report.h"
#include "cli/keyword_file.h"
#include "cli/options.h"
#include "cli/run_settings.h"
#include "query/engine_host.h"
#include "history/pg_connection.h"
#include "history/queue.h"
#include "history/queue_worker.h"

namespace korvalo::cli {

namespace {

// Exit status for a malformed command line, kept apart from the 1 used for database and worker
// failures.
constexpr int kUsage = 2;

CommandOutput usage(std::string message) { return {kUsage, {}, std::move(message)}; }

// The option names among `args` (up to "=", values skipped as the run's
// parser skips them); the first one not in `allowed`, or "".
std::string foreign_option(const std::vector<std::string>& args, const std::set<std::string>& allowed) {
  // Options whose value may come as the next word; after one of them, that word is skipped so the
  // value is never checked as an option name.
  static const std::set<std::string> with_value = {"--site",   "--sites",    "--threads",     "--interval",
                                                   "--smart-wait", "--output", "--encoding", "--engine",
                                                   "--depth",  "--history",  "--block-wait",  "--block-retries",
                                                   "--retry-wait", "--proxies", "--alert-webhook", "--alert-webhook-file", "--alert-min-move",
                                                   "--alert-top", "--alert-format", "--alert-pause", "--alert-timeout",
                                                   "--search-engine"};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Words after -- are positional, so none of them is checked.
    if (arg == "--") break;
    if (arg.rfind("--", 0) != 0) continue;
    // For --depth=50 the name is --depth; a word without = is its own name.
    const std::string name = arg.substr(0, arg.find('='));
    if (!allowed.count(name)) return name;
    // Only the separate-word form consumes a value: --depth 50 skips 50, while --depth=50 skips
    // nothing.
    if (name == arg && with_value.count(name)) ++i;
  }
  return {};
}

}  // namespace

CommandOutput run_queue_command(const std::vector<std::string>& args) {
  if (args.empty() || !is_postgres_url(args[0])) {
    return usage("queue needs a PostgreSQL address first (postgresql://… or host=… dbname=…), then (--site SITE | --sites FILE) KEYWORD_FILE");
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Only options describing what the run asks are allowed here; for example, queue URL --threads 4
  // fails and names --threads.
  if (const std::string name = foreign_option(rest, {"--site", "--sites", "--landing", "--no-landing", "--depth", "--search-engine"});
      !name.empty()) {
    return usage(name + " does not belong to queue (the workers choose how to ask)");
  }
  // The rest parses as a local run's command line, so the site choice and the keyword file follow
  // that parser's rules and defaults.
  const ParseResult parsed = parse_options(rest);
  if (!parsed.error.empty()) return usage(parsed.error);
  const Options& o = parsed.options;

  const FileBytes keyword_bytes = read_text_input(o.keyword_file);
  if (!keyword_bytes.error.empty()) return usage(keyword_bytes.error);
  const std::vector<Text> keywords = keywords_from_file(keyword_bytes.bytes);

  // The run keeps what it asks, its search engine too; how it is asked
  // (engine address, threads, pacing) is each worker's, so those stay at
  // their defaults here.
  RunSettings settings;
  settings.search_engine = o.search_engine;
  settings.depth = o.depth;
  settings.landing = o.landing;
  settings.threads = 0;
  settings.interval_ms = 0;
  if (o.multi_site()) {
    settings.mode = RunMode::multi_site;
    const FileBytes site_bytes = read_text_input(o.sites_file);
    if (!site_bytes.error.empty()) return usage(site_bytes.error);
    settings.sites = sites_from_file(site_bytes.bytes);
    // A sites file with no site is refused instead of queuing a run that could ask nothing.
    if (settings.sites.empty()) return usage("no site in " + o.sites_file);
  } else {
    settings.sites = {decode_file_text(o.site)};
  }

  std::string error;
  std::unique_ptr<JobQueue> queue = JobQueue::open(args[0], error);
  // A failed open returns a null queue with its reason in error; that failure and a failed enqueue
  // both exit with 1, not the usage code.
  if (!queue) return {1, {}, error};
  const std::optional<std::int64_t> run = queue->enqueue(settings, keywords, error);
  if (!run) return {1, {}, error};
  // On success standard output carries only the run id and a newline.
  return {0, std::to_string(*run) + "\n", {}};
}

CommandOutput run_worker_command(const std::vector<std::string>& args, const std::atomic<bool>& interrupt) {
  if (args.empty() || !is_postgres_url(args[0])) return usage("worker needs a PostgreSQL address first (postgresql://… or host=… dbname=…)");
  std::vector<std::string> rest;
  WorkerSettings worker;
  worker.url = args[0];
  // --until-empty and --lease belong to the worker alone, so they are consumed here and never
  // reach the shared parser.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--until-empty") {
      worker.until_empty = true;
    } else if (arg == "--lease" || arg.rfind("--lease=", 0) == 0) {
      std::string value;
      if (arg == "--lease") {
        if (i + 1 >= args.size()) return usage("--lease needs a value");
        value = args[++i];
      } else {
        // substr(8) skips the eight characters of --lease=.
        value = arg.substr(8);
      }
      int seconds = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // from_chars must consume the whole value, so 30s fails, and the value must lie between
      // kShortestLease and 86400 seconds, one day.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < kShortestLease ||
          seconds > 86400) {
        return usage("--lease needs a whole number of seconds from " + std::to_string(kShortestLease) +
                     " to 86400, not \"" + value + "\"");
      }
      worker.lease_seconds = seconds;
    } else {
      rest.push_back(arg);
    }
  }
  if (const std::string name =
          foreign_option(rest, {"--threads", "--interval", "--smart-wait", "--engine", "--classic-request",
                                "--block-wait", "--block-retries", "--retry-wait", "--proxies", "--alert-webhook",
                                "--alert-webhook-file", "--alert-min-move", "--alert-top", "--alert-format", "--alert-pause",
                                "--alert-timeout"});
      !name.empty()) {
    return usage(name + " does not belong to worker");
  }
  for (const std::string& arg : rest) {
    // A word not starting with -- passes only as the value of the option just before it: --threads
    // 4 passes, but a stray file name fails, because the keyword list comes from the queue.
    if (arg.rfind("--", 0) != 0 && (&arg == &rest.front() || rest[static_cast<std::size_t>(&arg - &rest.front()) - 1].rfind("--", 0) != 0)) {
      return usage("worker takes no " + arg);
    }
  }
  // The worker's options parse as a local run's; the run's own (site, list)
  // come from the queue.
  rest.insert(rest.end(), {"--site", "queued", "--history", worker.url, "queued"});
  const ParseResult parsed = parse_options(rest);
  if (!parsed.error.empty()) return usage(parsed.error);
  const Options& o = parsed.options;

  if (const std::string problem = apply_run_options(o, worker.batch); !problem.empty()) return usage(problem);
  // engine_fixed is true only when --engine was given; otherwise the batch holds the default
  // address that apply_run_options chose.
  worker.engine_fixed = !o.engine.empty();
  worker.say = [](const std::string& line) { std::fprintf(stderr, "korvalo-cli: %s\n", line.c_str()); };
  // The worker that ends a run says what moved in it, and alerts.
  std::unique_ptr<HistoryStore> history;
  const AlertSettings alerts = alert_settings_of(o);
  // The callback captures history by reference and opens it only on the first ended run, then
  // reuses it for later runs; a failed open is tried again on the next run.
  worker.run_ended = [&](std::int64_t run) {
    std::string error;
    if (!history) history = open_history(worker.url, error);
    if (!history) {
      std::fprintf(stderr, "korvalo-cli: moves of run %lld not found: %s\n", static_cast<long long>(run), error.c_str());
      return;
    }
    report_run_moves(*history, run, alerts, &interrupt);
  };

  const WorkerResult done = run_worker(worker, interrupt);
  if (!done.error.empty()) return {1, {}, done.error};
  std::fprintf(stderr, "korvalo-cli: %d jobs done\n", done.jobs_done);
  // An interrupted worker exits with 130, which is 128 plus SIGINT's number 2.
  return {done.interrupted ? 130 : 0, {}, {}};
}

}  // namespace korvalo::cli
