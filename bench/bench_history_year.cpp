// A year of history: 365 daily runs of 10,000 keywords, built through the
// store's own writing path (begin_run, record, finish_run with generated
// answers), then the questions the window and the command line ask, each
// timed on the year and on a file of 2 runs of the same keywords, so that the
// ratio shows what grows with the history. SQLite, then the same on a
// throw-away PostgreSQL server (skipped when no server binaries are installed).
//
//   runs listing        open the history and list its runs (`history runs`,
//                       the window's start)
//   window start        the runs listed and the last run's keywords (the
//                       history window's first paint)
//   run start           a new run of the 10,000 keywords begun and the
//                       previous answers loaded for its 变化 column
//   changes             the moves of the last run against the one before
//   report --top 10     over every run
//   trend               one keyword over every run
//   recording           per 100,000 answers, as generated, with each run's end
//
// KORVALO_BENCH_YEAR_KEEP=FOLDER keeps the SQLite files there.
// Each figure is the best of three. KORVALO_BENCH_YEAR_RUNS and
// KORVALO_BENCH_YEAR_KEYWORDS change the year's size.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/pg_connection.h"
#include "history/rank_moves.h"
#include "tests/support/postgres_server.h"

namespace {

using namespace korvalo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

std::vector<Text> keyword_list(int count) {
  // "关键词 N" in GB18030, as a user's list would hold.
  std::vector<Text> list;
  list.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) list.push_back("\xB9\xD8\xBC\xFC\xB4\xCA " + std::to_string(i));
  return list;
}

RunSettings year_settings() {
  RunSettings s;
  s.sites = {"www.site7.example"};
  s.engine = "https://www.baidu.com";
  return s;
}

std::string day_text(int day) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mday = 1 + day;
  t.tm_hour = 3;
  const std::time_t at = timegm(&t);
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// One run's answers: most keywords ranked somewhere in 100 places, drifting
// from day to day, a third not ranked, a few blocked.
std::vector<RowAnswer> answers_of_day(int day, int keywords) {
  std::vector<RowAnswer> answers(static_cast<std::size_t>(keywords));
  const std::string at = day_text(day);
  for (int row = 0; row < keywords; ++row) {
    RowAnswer& a = answers[static_cast<std::size_t>(row)];
    a.row = row;
    const unsigned h = static_cast<unsigned>(row) * 2654435761u + static_cast<unsigned>(day / 7) * 40503u;
    if (h % 97 == 0) {
      a.kind = AnswerRecord::blocked;
      a.rank_cell = "\xC0\xB9\xBD\xD8";  // 拦截
      a.landing = " ";
    } else if (h % 3 == 0) {
      a.kind = AnswerRecord::not_ranked;
      a.rank_cell = "-";
      a.landing = " ";
    } else {
      a.kind = AnswerRecord::ranked;
      a.rank_cell = std::to_string((h >> 8) % 100 + 1);
      a.landing = "http://www.site7.example/p/" + std::to_string(row % 500) + ".html";
    }
    a.asked_at = at;
  }
  return answers;
}

struct Built {
  double record_seconds = 0;
  long long answers = 0;
};

// Builds `runs` runs of `keywords` keywords into `store`.
bool build(HistoryStore& store, int runs, int keywords, Built& built) {
  const std::vector<Text> list = keyword_list(keywords);
  std::string error;
  for (int day = 0; day < runs; ++day) {
    const auto run = store.begin_run(year_settings(), list, error);
    if (!run) {
      std::fprintf(stderr, "bench_history_year: %s\n", error.c_str());
      return false;
    }
    const std::vector<RowAnswer> answers = answers_of_day(day, keywords);
    const auto started = Clock::now();
    // As the recorder hands them over: batches of a few hundred rows.
    for (std::size_t at = 0; at < answers.size(); at += 500) {
      const std::vector<RowAnswer> batch(answers.begin() + static_cast<long>(at),
                                         answers.begin() + static_cast<long>(std::min(answers.size(), at + 500)));
      if (!store.record(*run, batch, error)) {
        std::fprintf(stderr, "bench_history_year: %s\n", error.c_str());
        return false;
      }
    }
    // The run's end (its ranks kept for reports) is part of recording it.
    if (!store.finish_run(*run, error)) return false;
    built.record_seconds += std::chrono::duration<double>(Clock::now() - started).count();
    built.answers += static_cast<long long>(answers.size());
  }
  return true;
}

double best_ms(const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto started = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  return best;
}

struct Figures {
  double listing = 0, window = 0, run_start = 0, changes = 0, report = 0, trend = 0;
};

Figures measure(const std::string& where, int keywords) {
  Figures f;
  std::string error;
  const std::vector<Text> list = keyword_list(keywords);
  f.listing = best_ms([&] {
    auto store = open_history(where, error);
    if (store) store->runs(error);
  });
  auto store = open_history(where, error);
  if (!store) {
    std::fprintf(stderr, "bench_history_year: %s\n", error.c_str());
    return f;
  }
  f.window = best_ms([&] {
    const std::vector<RunSummary> runs = store->runs(error);
    if (!runs.empty()) store->keywords_of(runs.back().id, error);
  });
  const std::int64_t last = store->runs(error).back().id;
  f.changes = best_ms([&] { run_moves(*store, last, std::nullopt, error); });
  f.report = best_ms([&] { store->report(10, "", "", "", error); });
  f.trend = best_ms([&] { store->trend(list[500 % list.size()], std::nullopt, "", error); });
  // Last: each new run stays in the history.
  f.run_start = best_ms([&] {
    const auto run = store->begin_run(year_settings(), list, error);
    if (run) store->previous_answers(*run, "baidu", "www.site7.example", list, error);
  });
  if (!error.empty()) std::fprintf(stderr, "bench_history_year: %s\n", error.c_str());
  return f;
}

void print(const char* store, int runs, int keywords, const Figures& year, const Figures& two, const Built& built,
           double bytes_per_answer, double build_seconds) {
  std::printf("\n%s: %d runs x %d keywords built in %.1f s; %.1f bytes per stored answer\n", store, runs, keywords,
              build_seconds, bytes_per_answer);
  std::printf("  recording: %.0f ms per 100,000 answers\n",
              built.answers ? built.record_seconds * 1000.0 * 100000.0 / static_cast<double>(built.answers) : 0.0);
  std::printf("  %-22s %12s %12s %8s\n", "", "year (ms)", "2 runs (ms)", "ratio");
  const auto line = [&](const char* name, double a, double b) {
    std::printf("  %-22s %12.1f %12.1f %8.1f\n", name, a, b, b > 0 ? a / b : 0.0);
  };
  line("runs listing", year.listing, two.listing);
  line("window start", year.window, two.window);
  line("run start (变化)", year.run_start, two.run_start);
  line("changes of last run", year.changes, two.changes);
  line("report --top 10", year.report, two.report);
  line("trend of a keyword", year.trend, two.trend);
}

void sqlite_case(int runs, int keywords) {
  // KORVALO_BENCH_YEAR_KEEP names a folder where the files stay, to look at.
  const char* keep = std::getenv("KORVALO_BENCH_YEAR_KEEP");
  const fs::path folder =
      keep && *keep ? fs::path(keep) : fs::temp_directory_path() / ("korvalo-bench-year-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string year = (folder / "year.db").string();
  const std::string two = (folder / "two.db").string();
  Built built, ignored;
  const auto started = Clock::now();
  {
    std::string error;
    auto store = open_sqlite_history(year, error);
    if (!store || !build(*store, runs, keywords, built)) return;
  }
  const double build_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  {
    std::string error;
    auto store = open_sqlite_history(two, error);
    if (!store || !build(*store, 2, keywords, ignored)) return;
  }
  // The file as it rests: the store checkpoints its log when it closes.
  const double bytes = static_cast<double>(fs::file_size(year)) / static_cast<double>(built.answers);
  const Figures y = measure(year, keywords);
  const Figures t = measure(two, keywords);
  print("SQLite", runs, keywords, y, t, built, bytes, build_seconds);
  if (!keep || !*keep) fs::remove_all(folder);
}

void postgres_case(int runs, int keywords) {
  test::PostgresServer server;
  if (!server.running()) {
    std::printf("\nPostgreSQL: skipped (%s)\n", server.problem().c_str());
    return;
  }
  if (!server.create_database("year") || !server.create_database("two")) return;
  Built built, ignored;
  const auto started = Clock::now();
  {
    std::string error;
    auto store = open_history(server.url("year"), error);
    if (!store || !build(*store, runs, keywords, built)) return;
  }
  const double build_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  {
    std::string error;
    auto store = open_history(server.url("two"), error);
    if (!store || !build(*store, 2, keywords, ignored)) return;
  }
  // A server that has lived with its data has its statistics: what the
  // background analysis would have gathered by now.
  double bytes = 0;
  for (const char* database : {"year", "two"}) {
    std::string error;
    auto db = PgConnection::open(server.url(database), error);
    if (!db || !db->run("VACUUM ANALYZE", {}, error)) {
      std::fprintf(stderr, "bench_history_year: %s\n", error.c_str());
      return;
    }
    if (std::string(database) == "year") {
      auto size = db->exec("SELECT pg_database_size(current_database()) - pg_database_size('postgres')", {}, error);
      if (size) bytes = static_cast<double>(size->integer(0, 0)) / static_cast<double>(built.answers);
    }
  }
  const Figures y = measure(server.url("year"), keywords);
  const Figures t = measure(server.url("two"), keywords);
  print("PostgreSQL", runs, keywords, y, t, built, bytes, build_seconds);
}

}  // namespace

int main() {
  const int runs = setting("KORVALO_BENCH_YEAR_RUNS", 365);
  const int keywords = setting("KORVALO_BENCH_YEAR_KEYWORDS", 10000);
  sqlite_case(runs, keywords);
  postgres_case(runs, keywords);
  return 0;
}
