#pragma once
// A result table in memory and settable inputs, for the rank query tests.

#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "query/query_context.h"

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

}  // namespace korvalo::test
