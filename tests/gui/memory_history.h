#pragma once
// A history kept in memory, for the window tests: the store's contract
// without a file. Thread-safe; times are whatever the caller gives (or a
// counter of fake seconds).

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "history/history.h"

namespace korvalo::test {

class MemoryHistory : public HistoryStore {
public:
  struct Run {
    RunSummary summary;
    std::vector<Text> keywords;
    std::map<std::pair<int, int>, RowAnswer> answers;  // by row, site
  };

  std::string name() const override { return "memory"; }

  // A run as an earlier program left it: the answers, and finished or not.
  std::int64_t add_run(const RunSettings& settings, const std::vector<Text>& keywords,
                       const std::vector<RowAnswer>& answers, const std::string& started, bool finished) {
    std::string error;
    const std::int64_t id = *begin_run(settings, keywords, error);
    std::lock_guard lock(mutex_);
    Run& run = runs_.back();
    run.summary.started = started;
    if (finished) run.summary.ended = started;
    for (RowAnswer answer : answers) {
      if (answer.asked_at.empty()) answer.asked_at = started;
      run.answers[{answer.row, answer.site}] = answer;
    }
    return id;
  }

  std::optional<std::int64_t> begin_run(const RunSettings& settings, const std::vector<Text>& keywords,
                                        std::string& error) override {
    std::lock_guard lock(mutex_);
    if (refuse_) {
      error = "memory: refused";
      return std::nullopt;
    }
    Run run;
    run.summary.id = static_cast<std::int64_t>(runs_.size()) + 1;
    run.summary.started = "2026-12-01T00:00:00Z";
    run.summary.settings = settings;
    run.keywords = keywords;
    runs_.push_back(run);
    return run.summary.id;
  }

  bool record(std::int64_t id, const std::vector<RowAnswer>& answers, std::string& error) override {
    std::lock_guard lock(mutex_);
    if (refuse_records_) {
      error = "memory: locked";
      return false;
    }
    Run* run = find(id, error);
    if (run == nullptr) return false;
    for (const RowAnswer& answer : answers) run->answers[{answer.row, answer.site}] = answer;
    ++record_calls_;
    return true;
  }

  bool finish_run(std::int64_t id, std::string& error) override {
    std::lock_guard lock(mutex_);
    Run* run = find(id, error);
    if (run == nullptr) return false;
    run->summary.ended = "2026-12-01T01:00:00Z";
    return true;
  }

  std::vector<RunSummary> runs(std::string& /*error*/) override {
    std::lock_guard lock(mutex_);
    std::vector<RunSummary> out;
    for (const Run& run : runs_) out.push_back(summary_of(run));
    return out;
  }

  std::optional<RunSummary> run(std::int64_t id, std::string& error) override {
    std::lock_guard lock(mutex_);
    Run* run = find(id, error);
    if (run == nullptr) return std::nullopt;
    return summary_of(*run);
  }

  std::vector<Text> keywords_of(std::int64_t id, std::string& error) override {
    std::lock_guard lock(mutex_);
    Run* run = find(id, error);
    return run == nullptr ? std::vector<Text>() : run->keywords;
  }

  std::vector<RowAnswer> answers_of(std::int64_t id, std::string& error) override {
    std::lock_guard lock(mutex_);
    std::vector<RowAnswer> out;
    if (Run* run = find(id, error)) {
      for (const auto& [key, answer] : run->answers) out.push_back(answer);
    }
    return out;
  }

  std::vector<TrendPoint> trend(const Text& keyword, const std::optional<Text>& site, const std::string& search_engine,
                                std::string& /*error*/) override {
    std::lock_guard lock(mutex_);
    std::vector<TrendPoint> out;
    for (const Run& run : runs_) {
      if (!search_engine.empty() && run.summary.settings.search_engine != search_engine) continue;
      const auto row = std::find(run.keywords.begin(), run.keywords.end(), keyword);
      if (row == run.keywords.end()) continue;
      for (const auto& [key, answer] : run.answers) {
        if (key.first != row - run.keywords.begin()) continue;
        const Text& answer_site = run.summary.settings.sites[static_cast<std::size_t>(key.second)];
        if (site && *site != answer_site) continue;
        out.push_back({run.summary.id, answer.asked_at, answer_site, answer.rank_cell, answer.landing});
      }
    }
    return out;
  }

  std::vector<ReportLine> report(int, const std::string&, const std::string&, const std::string&,
                                 std::string&) override {
    return {};
  }

  bool record_alert(std::int64_t id, const std::string& outcome, std::string& error) override {
    std::lock_guard lock(mutex_);
    Run* run = find(id, error);
    if (run == nullptr) return false;
    run->summary.alert = outcome;
    return true;
  }

  void set_refuse(bool refuse) { refuse_ = refuse; }
  // Answers are refused (as by a file another program holds locked) while set.
  void set_refuse_records(bool refuse) { refuse_records_ = refuse; }
  Run copy_of(std::int64_t id) {
    std::lock_guard lock(mutex_);
    std::string error;
    return *find(id, error);
  }
  std::size_t run_count() {
    std::lock_guard lock(mutex_);
    return runs_.size();
  }

private:
  Run* find(std::int64_t id, std::string& error) {
    if (id < 1 || id > static_cast<std::int64_t>(runs_.size())) {
      error = "memory: no run " + std::to_string(id);
      return nullptr;
    }
    return &runs_[static_cast<std::size_t>(id - 1)];
  }

  static RunSummary summary_of(const Run& run) {
    RunSummary summary = run.summary;
    summary.keywords = static_cast<int>(run.keywords.size());
    const int sites = static_cast<int>(run.summary.settings.sites.size());
    for (int r = 0; r < summary.keywords; ++r) {
      int final_answers = 0;
      for (int s = 0; s < sites; ++s) {
        const auto it = run.answers.find({r, s});
        if (it == run.answers.end()) continue;
        if (it->second.kind == AnswerRecord::blocked) ++summary.blocked;
        if (it->second.kind == AnswerRecord::failed) ++summary.failed;
        if (it->second.kind == AnswerRecord::ranked || it->second.kind == AnswerRecord::not_ranked) ++final_answers;
      }
      if (sites > 0 && final_answers == sites) ++summary.answered;
    }
    return summary;
  }

  std::mutex mutex_;
  std::vector<Run> runs_;
  bool refuse_ = false;
  std::atomic<bool> refuse_records_{false};
  int record_calls_ = 0;
};

}  // namespace korvalo::test
