#pragma once
// A result table in memory, settable inputs and a query context at a local
// engine, for the rank query tests.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "query/query_context.h"
#include "query/search_engine.h"
#include "query/search_session.h"

namespace korvalo::test {

class MemorySink : public ResultSink {
public:
  void set_cell(int row, int column, const Text& text) override {
    std::lock_guard lock(mutex_);
    cells_[{row, column}] = text;
    log_.emplace_back(row, column, text);
  }
  std::optional<Text> cell(int row, int column) const {
    std::lock_guard lock(mutex_);
    const auto found = cells_.find({row, column});
    if (found == cells_.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::tuple<int, int, Text>> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::pair<int, int>, Text> cells_;
  std::vector<std::tuple<int, int, Text>> log_;
};

class SettableInputs : public QueryInputs {
public:
  SettableInputs(Text domain, bool landing) : domain_(std::move(domain)), landing_(landing) {}
  Text domain() const override {
    std::lock_guard lock(mutex_);
    return domain_;
  }
  bool landing_wanted() const override {
    std::lock_guard lock(mutex_);
    return landing_;
  }
  void set(Text domain, bool landing) {
    std::lock_guard lock(mutex_);
    domain_ = std::move(domain);
    landing_ = landing;
  }

private:
  mutable std::mutex mutex_;
  Text domain_;
  bool landing_;
};

// A context asking `engine` at `base` (the local engine's address, e.g. a
// test server's url("")) through a session of its own, `depth` results
// deep, with ten-second time-outs.
inline QueryContext engine_context(const std::string& base, const SearchEngine& engine, ResultSink& sink,
                                   const QueryInputs& inputs, int depth, bool visit_home = true) {
  QueryContext context;
  context.sink = &sink;
  context.inputs = &inputs;
  context.web.connect_timeout = std::chrono::seconds(10);
  context.web.idle_timeout = std::chrono::seconds(10);
  context.depth = depth;
  SearchSessionSettings settings;
  settings.engine = *parse_engine_base(base).base;
  settings.search_engine = &engine;
  settings.visit_home = visit_home;
  context.session = std::make_shared<SearchSession>(settings);
  return context;
}

}  // namespace korvalo::test
