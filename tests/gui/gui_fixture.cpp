/*
 * Builds a shown main window over the fixture's state for each test and destroys it afterwards,
 * with message boxes answered "ok" instead of blocking; pump_until runs the event loop by hand.
 */
#include "gui_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "ui/run_control.h"

namespace korvalo::test {

void GuiTest::SetUp() {
  window_ = std::make_unique<MainWindow>(state_);
  window_->main_window_created();
  window_->message_boxes().set_standing_answer(Answer::ok);
  window_->show();
}

void GuiTest::TearDown() { window_.reset(); }

bool GuiTest::pump_until(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Deferred deletions are not run by processEvents outside a nested loop, so they are sent here
    // explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

void GuiTest::wait_for_ranks_at_last_row(MainWindow& window) {
  QObject::connect(&window.run_control(), &RunControl::row_handed_over, [&window](int row) {
    ResultTableModel& table = window.single_site_table();
    // Rows are handed over counting from 1, so equality with row_count marks the last row.
    if (row != table.row_count()) return;
    EXPECT_TRUE(pump_until([&] {
      for (int r = 0; r < table.row_count(); ++r) {
        // Column 2 holds the rank; an empty cell means that row's query has not answered yet.
        if (table.cell(r, 2).empty()) return false;
      }
      return true;
    }));
  });
}

}  // namespace korvalo::test
