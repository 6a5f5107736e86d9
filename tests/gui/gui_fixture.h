#pragma once
// A fresh program state and main window per test, shown offscreen, with every
// message box answered by the seam (and recorded) instead of opening.

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>

#include "ui/program_state.h"
#include "ui/main_window.h"

namespace korvalo::test {

class GuiTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  MainWindow& w() { return *window_; }
  QStringList messages() const { return window_->message_boxes().answered_texts(); }

  // Dispatches events until `done` holds or `limit_ms` has passed; returns
  // whether it holds.
  static bool pump_until(const std::function<bool()>& done, int limit_ms = 10000);

  // Every run of `window`'s single-site list waits at its last row until
  // every row has its rank, so that its end (shortened in the tests) cuts no
  // query off.
  static void wait_for_ranks_at_last_row(MainWindow& window);

  ProgramState state_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace korvalo::test
