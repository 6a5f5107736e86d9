/*
 * Parses the typed list of daily times, prints it back, and computes the next due time of a rule
 * from an anchor. WatchClock keeps the rule, the anchor and the due time that follows from them.
 * It recomputes that due time whenever the anchor moves. set_rule is restore with the present
 * moment as anchor. take_due is the only step that moves the anchor afterwards, and only once the
 * due time has been reached.
 */
#include "ui/watch_schedule.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace korvalo {

std::optional<std::vector<QTime>> parse_daily_times(const QString& text, QString& error) {
  // A run of separators counts as one, and SkipEmptyParts drops the empty items from leading or
  // trailing separators.
  static const QRegularExpression separators(QStringLiteral("[\\s,，、;；]+"));
  static const QRegularExpression time_of_day(QStringLiteral("^(\\d{1,2})[:：](\\d{2})$"));
  std::vector<QTime> times;
  for (const QString& item : text.split(separators, Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch match = time_of_day.match(item);
    // QTime(h, m) is invalid for an hour above 23 or a minute above 59, so "24:00" fails like a
    // text that does not match; "8:05" gives 08:05.
    const QTime time = match.hasMatch() ? QTime(match.captured(1).toInt(), match.captured(2).toInt()) : QTime();
    if (!time.isValid()) {
      error = QStringLiteral("时间格式有误：%1（应为 时:分，如 08:30）").arg(item);
      return std::nullopt;
    }
    times.push_back(time);
  }
  if (times.empty()) {
    error = QStringLiteral("请填写每天查询的时间，如 08:30");
    return std::nullopt;
  }
  std::sort(times.begin(), times.end());
  // Duplicates become neighbours once sorted, so "20:30 8:30 08:30" ends as 08:30 20:30.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

QString daily_times_text(const std::vector<QTime>& times) {
  QStringList items;
  // HH:mm pads with zeros, so the text parses back to the same times.
  for (const QTime& time : times) items << time.toString(QStringLiteral("HH:mm"));
  return items.join(QLatin1Char(' '));
}

std::optional<QDateTime> next_due_after(const WatchRule& rule, const QDateTime& anchor) {
  if (!anchor.isValid()) return std::nullopt;
  const QDateTime local = anchor.toLocalTime();
  switch (rule.kind) {
    case WatchRule::Kind::off:
      return std::nullopt;
    case WatchRule::Kind::every_hours:
      // An hour count out of range turns the rule off rather than being clamped.
      if (rule.hours < 1 || rule.hours > WatchRule::kMaxHours) return std::nullopt;
      // addSecs counts elapsed seconds: anchor 09:15 with hours 6 gives 15:15.
      return local.addSecs(static_cast<qint64>(rule.hours) * 3600);
    case WatchRule::Kind::daily: {
      // The anchor's day, then the next: one of them holds a later time. A
      // time a clock change skips on a day moves to the valid time after it.
      for (int day = 0; day <= 2; ++day) {
        const QDate date = local.date().addDays(day);
        for (const QTime& time : rule.times) {
          const QDateTime due(date, time);
          // The strict > keeps a time equal to the anchor from coming due again. The times ascend,
          // so the first hit is the earliest: anchor 21:00 with 08:30 and 20:30 finds nothing that
          // day and gives 08:30 the next.
          if (due.isValid() && due > local) return due;
        }
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void WatchClock::set_rule(const WatchRule& rule, const QDateTime& now) { restore(rule, now); }

void WatchClock::restore(const WatchRule& rule, const QDateTime& anchor) {
  rule_ = rule;
  anchor_ = anchor;
  next_due_ = next_due_after(rule_, anchor_);
}

bool WatchClock::take_due(const QDateTime& now) {
  // The clock is off or the due time is still ahead: the state stays as it is.
  if (!next_due_ || now < *next_due_) return false;
  anchor_ = now;
  // A wake at 21:00 after a missed 08:30, with 08:30 and 20:30, gives 08:30 tomorrow, and 20:30 is
  // skipped.
  next_due_ = next_due_after(rule_, anchor_);
  return true;
}

}  // namespace korvalo
