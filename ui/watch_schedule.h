#pragma once
// When the window runs on its own (定时查询): the rule the user set, and the
// arithmetic of its due times. Only wall-clock times go in, so the callers
// decide what "now" is and nothing here waits.
//
// A due time is always the first one after an anchor: the start of the last
// scheduled run, or the moment the rule was set. Taking a due run moves the
// anchor to the moment it was taken, so a machine that slept through several
// due times runs once when it wakes, not once per time missed.

#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>
#include <vector>

namespace korvalo {

struct WatchRule {
  enum class Kind { off, daily, every_hours };

  Kind kind = Kind::off;
  std::vector<QTime> times;  // daily: whole minutes, ascending, each once
  int hours = 24;            // every_hours: 1 to kMaxHours

  static constexpr int kMaxHours = 24 * 7;

  bool operator==(const WatchRule&) const = default;
};

// "08:00 20:30": times of day separated by blanks, commas or the Chinese
// comma and semicolon; H:MM and HH:MM, also with the full-width colon. The
// result is sorted, each time once. Nothing, with `error` saying why, for an
// empty text or any item that is no time of day.
std::optional<std::vector<QTime>> parse_daily_times(const QString& text, QString& error);
QString daily_times_text(const std::vector<QTime>& times);  // "08:00 20:30"

// The first due time of `rule` after `anchor` (local times); nothing when
// the rule is off or has no time.
std::optional<QDateTime> next_due_after(const WatchRule& rule, const QDateTime& anchor);

class WatchClock {
public:
  // A new rule counts from `now`: its first due time is the first after it.
  void set_rule(const WatchRule& rule, const QDateTime& now);
  // The rule and anchor kept from an earlier session (the first due time
  // may already lie in the past: the run missed is made up once).
  void restore(const WatchRule& rule, const QDateTime& anchor);

  const WatchRule& rule() const { return rule_; }
  const QDateTime& anchor() const { return anchor_; }
  bool on() const { return next_due_.has_value(); }
  std::optional<QDateTime> next_due() const { return next_due_; }

  // True, once, when `now` has reached the due time; the anchor then moves
  // to `now` and the next due time is the first after it.
  bool take_due(const QDateTime& now);

private:
  WatchRule rule_;
  QDateTime anchor_;
  std::optional<QDateTime> next_due_;
};

}  // namespace korvalo
