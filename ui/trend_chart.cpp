/*
 * Draws each keyword's rank over time. Rank 1 is at the top, a "无" row one below the worst rank
 * seen is at the bottom, and time runs across in local time. set_lines sorts each line's points by
 * time, finds the time span and the worst rank, and drops the cached plot rectangle. plot_area
 * rebuilds that rectangle lazily from the font, the widget size and the legend's height, and
 * resize, font and style changes drop it again. paintEvent draws the axes, grid, lines, points,
 * square marks for no_answer points and a wrapping legend, while event() shows the tips of points
 * under the mouse.
 */
#include "ui/trend_chart.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace korvalo {

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kDay = 24 * kHour;

constexpr double kTop = 12;
constexpr double kRight = 24;
constexpr double kGap = 6;           // between an axis and its labels
constexpr double kPointRadius = 3;
constexpr double kMarkSide = 9;
constexpr double kHitRadius = 6;     // how near the mouse must be to a point for its tip
constexpr double kLegendSample = 22;  // the length of a legend entry's line sample
constexpr double kLegendSpacing = 18;

const QString kRankTitle = QStringLiteral("排名");
const QString kTimeTitle = QStringLiteral("时间");
const QString kBottomLabel = QStringLiteral("无");
const QString kMarksName = QStringLiteral("拦截/失败");
const QString kNothingShown = QStringLiteral("选择关键词即可查看其排名走势");

// A step of the time axis: so many minutes, days or months, counted in local
// time so that day and month ticks fall on local midnights.
struct TimeStep {
  // approx_ms only judges how many ticks a step would give; the ticks themselves follow the
  // calendar.
  enum class Unit { minutes, days, months } unit;
  int count;
  qint64 approx_ms;
};

// Ordered from finest to coarsest; time_labels takes the first step whose tick count fits the
// width.
constexpr std::array<TimeStep, 17> kTimeSteps{{
    {TimeStep::Unit::minutes, 1, kMinute},       {TimeStep::Unit::minutes, 5, 5 * kMinute},
    {TimeStep::Unit::minutes, 15, 15 * kMinute}, {TimeStep::Unit::minutes, 30, 30 * kMinute},
    {TimeStep::Unit::minutes, 60, kHour},        {TimeStep::Unit::minutes, 180, 3 * kHour},
    {TimeStep::Unit::minutes, 360, 6 * kHour},   {TimeStep::Unit::minutes, 720, 12 * kHour},
    {TimeStep::Unit::days, 1, kDay},             {TimeStep::Unit::days, 2, 2 * kDay},
    {TimeStep::Unit::days, 7, 7 * kDay},         {TimeStep::Unit::days, 14, 14 * kDay},
    {TimeStep::Unit::months, 1, 30 * kDay},      {TimeStep::Unit::months, 3, 91 * kDay},
    {TimeStep::Unit::months, 6, 182 * kDay},     {TimeStep::Unit::months, 12, 365 * kDay},
    {TimeStep::Unit::months, 60, 5 * 365 * kDay},
}};

QDateTime local_time(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(); }

// The local times of `step` from the first one at or after `first` up to `last`.
std::vector<qint64> ticks_of(const TimeStep& step, qint64 first, qint64 last) {
  std::vector<qint64> ticks;
  const QDateTime start = local_time(first);
  QDateTime tick;
  switch (step.unit) {
    case TimeStep::Unit::minutes: {
      // Whole multiples of the step in local time of day.
      const qint64 offset = static_cast<qint64>(start.offsetFromUtc()) * 1000;
      const qint64 size = step.count * kMinute;
      const qint64 local = first + offset;
      // Rounds up to a whole step: local 125 minutes with a 60-minute step gives 125/60 = 2,
      // remainder 5 > 0, so 3 × 60 = 180, the next whole hour.
      const qint64 aligned = (local / size + (local % size > 0 ? 1 : 0)) * size;
      tick = QDateTime::fromMSecsSinceEpoch(aligned - offset).toLocalTime();
      break;
    }
    case TimeStep::Unit::days:
      // Local midnight of the first day, at or before first; the loop below drops any tick before
      // first.
      tick = QDateTime(start.date(), QTime(0, 0));
      // dayOfWeek runs 1 (Monday) to 7; on a Wednesday, 1 − 3 = −2 days goes back to Monday. Only
      // the 7-day step is moved to Mondays.
      if (step.count == 7) tick = tick.addDays(1 - start.date().dayOfWeek());  // Mondays
      break;
    case TimeStep::Unit::months: {
      // Rounds the month down to a multiple of the step: month 8 with a 3-month step gives 7 / 3 ×
      // 3 + 1 = 7, July. A 60-month step always gives January.
      const int month = (start.date().month() - 1) / step.count * step.count + 1;
      tick = QDateTime(QDate(start.date().year(), std::min(month, 12), 1), QTime(0, 0));
      break;
    }
  }
  // At most 1000 ticks are looked at, and an invalid date ends the loop.
  for (int guard = 0; guard < 1000 && tick.isValid(); ++guard) {
    const qint64 at = tick.toMSecsSinceEpoch();
    if (at > last) break;
    if (at >= first) ticks.push_back(at);
    switch (step.unit) {
      case TimeStep::Unit::minutes: tick = tick.addSecs(step.count * 60LL); break;
      case TimeStep::Unit::days: tick = tick.addDays(step.count); break;
      case TimeStep::Unit::months: tick = tick.addMonths(step.count); break;
    }
  }
  return ticks;
}

}  // namespace

TrendChart::TrendChart(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  set_lines({});
}

void TrendChart::set_lines(std::vector<ChartLine> lines) {
  lines_ = std::move(lines);
  // Starting at 10 keeps the axis at least 1..10, with the "无" row at 11, however good the ranks
  // are.
  int worst = 10;
  qint64 first = std::numeric_limits<qint64>::max();
  qint64 last = std::numeric_limits<qint64>::min();
  has_marks_ = false;
  for (ChartLine& line : lines_) {
    std::stable_sort(line.points.begin(), line.points.end(),
                     [](const ChartPoint& a, const ChartPoint& b) { return a.time_ms < b.time_ms; });
    for (const ChartPoint& point : line.points) {
      if (point.kind == ChartPoint::Kind::ranked) worst = std::max(worst, point.rank);
      if (point.kind == ChartPoint::Kind::no_answer) has_marks_ = true;
      first = std::min(first, point.time_ms);
      last = std::max(last, point.time_ms);
    }
  }
  // With a worst rank of 37, bottom_ is 38: the row where unranked and unanswered points sit.
  bottom_ = worst + 1;
  plot_.reset();
  // With no points, the axis shows the hour up to now.
  if (first > last) {  // nothing to draw: the last hour
    last = QDateTime::currentMSecsSinceEpoch();
    first = last - kHour;
  } else if (first == last) {
    first -= kHour;
    last += kHour;
  }
  // A little room on both sides, so that the first and last marks show whole.
  const qint64 margin = std::max<qint64>((last - first) / 50, 1);
  first_ = first - margin;
  last_ = last + margin;
  update();
}

QColor TrendChart::line_colour(std::size_t index) {
  static const std::array<QColor, 10> colours{
      QColor(31, 100, 200), QColor(0, 145, 80),  QColor(230, 135, 0), QColor(135, 70, 185), QColor(0, 150, 165),
      QColor(140, 90, 40),  QColor(200, 60, 140), QColor(90, 90, 90),  QColor(120, 140, 0),  QColor(0, 60, 120)};
  // The colours repeat: the eleventh line shares the first line's colour.
  return colours[index % colours.size()];
}

// Wraps entries exactly as draw_legend does, so the room compute_plot_area keeps below the plot
// matches what is drawn.
int TrendChart::legend_height(int width) const {
  const QFontMetricsF metrics(font());
  const double row = std::ceil(metrics.height()) + 4;
  if (lines_.empty()) return 0;
  int rows = 1;
  double x = 0;
  auto place = [&](const QString& name) {
    const double entry = kLegendSample + kGap + metrics.horizontalAdvance(name) + kLegendSpacing;
    // An entry always goes on an empty row, even if it is wider than the row.
    if (x > 0 && x + entry > width) {
      ++rows;
      x = 0;
    }
    x += entry;
  };
  for (const ChartLine& line : lines_) place(line.name);
  if (has_marks_) place(kMarksName);
  // Two rows with a 13-pixel font: the row is 17, so the legend needs 2 × 17 + 6 = 40 pixels.
  return static_cast<int>(rows * row + kGap);
}

QRectF TrendChart::plot_area() const {
  // Cached until set_lines, a resize, or a font or style change drops it.
  if (!plot_) plot_ = compute_plot_area();
  return *plot_;
}

void TrendChart::resizeEvent(QResizeEvent* event) {
  plot_.reset();
  QWidget::resizeEvent(event);
}

void TrendChart::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) plot_.reset();
  QWidget::changeEvent(event);
}

QRectF TrendChart::compute_plot_area() const {
  const QFontMetricsF metrics(font());
  double label_width = metrics.horizontalAdvance(kBottomLabel);
  // The left margin fits the widest rank label: "无", or the number of the worst rank, bottom_ − 1.
  label_width = std::max(label_width, metrics.horizontalAdvance(QString::number(static_cast<int>(bottom_) - 1)));
  // Room for the rotated rank title, a gap, the rank labels and another gap.
  const double left = metrics.height() + kGap + label_width + kGap;  // rank title, labels
  const double below = kGap + metrics.height() + kGap + metrics.height() + kGap;  // time labels, title
  const double width = std::max(1.0, static_cast<double>(this->width()) - left - kRight);
  const double height =
      std::max(1.0, static_cast<double>(this->height()) - kTop - below - legend_height(static_cast<int>(width)));
  return QRectF(left, kTop, width, height);
}

QPointF TrendChart::position_of(qint64 time_ms, double rank) const {
  const QRectF plot = plot_area();
  // Linear in time: first_ falls on the left edge and last_ on the right.
  const double x = plot.left() + static_cast<double>(time_ms - first_) / static_cast<double>(last_ - first_) * plot.width();
  // Rank 1 maps to the top and bottom_ to the bottom edge; bottom_ is at least 11, so the division
  // is never by zero.
  const double y = plot.top() + (rank - 1) / (bottom_ - 1) * plot.height();
  return {x, y};
}

QPointF TrendChart::position_of(const ChartPoint& point) const {
  // Every point that is not ranked is drawn on the "无" row.
  return position_of(point.time_ms, point.kind == ChartPoint::Kind::ranked ? point.rank : bottom_);
}

std::optional<QString> TrendChart::tip_at(QPointF at) const {
  // Only points within kHitRadius pixels count; on equal distance, the later point wins.
  double nearest = kHitRadius;
  std::optional<QPointF> found;
  for (const ChartLine& line : lines_) {
    for (const ChartPoint& point : line.points) {
      const QPointF p = position_of(point);
      const double distance = std::hypot(p.x() - at.x(), p.y() - at.y());
      if (distance <= nearest) {
        nearest = distance;
        found = p;
      }
    }
  }
  if (!found) return std::nullopt;
  // Points drawn on the same spot (two keywords both not ranked in one run)
  // are told together.
  QStringList tips;
  for (const ChartLine& line : lines_) {
    for (const ChartPoint& point : line.points) {
      const QPointF p = position_of(point);
      // Every point within half a pixel of the nearest one contributes its tip, line by line.
      if (std::abs(p.x() - found->x()) < 0.5 && std::abs(p.y() - found->y()) < 0.5) tips << point.tip;
    }
  }
  return tips.join(QStringLiteral("\n"));
}

bool TrendChart::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (std::optional<QString> tip = tip_at(help->pos())) {
      // A keyword is shown as typed, never read as markup.
      if (Qt::mightBeRichText(*tip)) {
        *tip = QStringLiteral("<p style='white-space:pre'>") + tip->toHtmlEscaped() + QStringLiteral("</p>");
      }
      QToolTip::showText(help->globalPos(), *tip, this);
    } else {
      QToolTip::hideText();
      // Returning true with the event ignored keeps QWidget from showing a tip of its own.
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

std::vector<std::pair<qint64, QString>> TrendChart::time_labels() const {
  const QFontMetricsF metrics(font());
  const double width = plot_area().width();
  // These first_ and last_ ticks remain only if no step fits; they are then labelled in the
  // coarsest format chosen by the loop.
  std::vector<qint64> ticks{first_, last_};
  QString format = QStringLiteral("yyyy-MM-dd");
  const bool years_differ = local_time(first_).date().year() != local_time(last_).date().year();
  for (const TimeStep& step : kTimeSteps) {
    if (step.unit == TimeStep::Unit::minutes) {
      format = years_differ ? QStringLiteral("yyyy-MM-dd HH:mm") : QStringLiteral("MM-dd HH:mm");
    } else {
      format = years_differ ? QStringLiteral("yyyy-MM-dd") : QStringLiteral("MM-dd");
    }
    // Room is how many labels of last_'s width, with gaps, fit. A width of 600 and a label of 80
    // give room 7, so a 3-day span takes the 12-hour step: 72 / 12 = 6 ≤ 7.
    const double label = metrics.horizontalAdvance(local_time(last_).toString(format)) + 2 * kGap;
    const double room = std::max(1.0, std::floor(width / label));
    if (static_cast<double>(last_ - first_) / static_cast<double>(step.approx_ms) <= room) {
      ticks = ticks_of(step, first_, last_);
      break;
    }
  }
  std::vector<std::pair<qint64, QString>> labels;
  for (const qint64 at : ticks) labels.emplace_back(at, local_time(at).toString(format));
  return labels;
}

std::vector<int> TrendChart::rank_ticks(double height) const {
  const QFontMetricsF metrics(font());
  // Room for at least two labels, one per font height plus 6 pixels.
  const double room = std::max(2.0, std::floor(height / (metrics.height() + 6)));
  int step = 1;
  // 1, 2, 5, 10, 20, 50, …: the first that keeps the labels apart.
  for (int magnitude = 1; magnitude < 1000000; magnitude *= 10) {
    bool chosen = false;
    for (const int base : {1, 2, 5}) {
      step = base * magnitude;
      // The tick count is (bottom_ − 1) / step + 1. With bottom_ 101 and room 8, step 10 gives 11
      // ticks, too many, and step 20 gives 6, so 20 is chosen.
      if ((bottom_ - 1) / step + 1 <= room) {
        chosen = true;
        break;
      }
    }
    if (chosen) break;
  }
  std::vector<int> ticks{1};
  // Rank 1 is always labelled, and a later tick is kept only if it lies a font height below the
  // previous kept one. The rank > 1 test keeps step 1 from adding rank 1 twice.
  for (int rank = step; rank < bottom_; rank += step) {
    if (rank > 1 && position_of(first_, rank).y() - position_of(first_, ticks.back()).y() >= metrics.height()) {
      ticks.push_back(rank);
    }
  }
  return ticks;
}

void TrendChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // WA_OpaquePaintEvent means nothing is cleared beforehand, so the whole widget is filled here.
  painter.fillRect(rect(), palette().base());
  const QFontMetricsF metrics(font());
  const QRectF plot = plot_area();
  const QColor text = palette().text().color();
  const QColor grid(225, 225, 225);

  // The rank axis: rank 1 at the top, "not ranked" on the bottom edge.
  painter.setPen(text);
  for (const int rank : rank_ticks(plot.height())) {
    const double y = position_of(first_, rank).y();
    painter.setPen(grid);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(text);
    const QRectF label(0, y - metrics.height() / 2, plot.left() - kGap, metrics.height());
    painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, QString::number(rank));
  }
  painter.drawText(QRectF(0, plot.bottom() - metrics.height() / 2, plot.left() - kGap, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, kBottomLabel);
  painter.save();
  // Rotated by −90° around the plot's middle height, so the rank title reads upward down the left
  // edge.
  painter.translate(0, plot.center().y());
  painter.rotate(-90);
  painter.drawText(QRectF(-plot.height() / 2, 0, plot.height(), metrics.height()), Qt::AlignCenter, kRankTitle);
  painter.restore();

  // The time axis, in local time.
  for (const auto& [at, label] : time_labels()) {
    // The rank passed does not matter here: only x is used.
    const double x = position_of(at, 1).x();
    painter.setPen(grid);
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    painter.setPen(text);
    const double width = metrics.horizontalAdvance(label);
    painter.drawText(QRectF(x - width / 2 - kGap, plot.bottom() + kGap, width + 2 * kGap, metrics.height()),
                     Qt::AlignCenter, label);
  }
  const double title_y = plot.bottom() + kGap + metrics.height() + kGap;
  painter.drawText(QRectF(plot.left(), title_y, plot.width(), metrics.height()), Qt::AlignCenter, kTimeTitle);
  painter.setPen(QPen(text, 1));
  painter.drawRect(plot);

  if (lines_.empty()) {
    painter.setPen(palette().placeholderText().color());
    painter.drawText(plot, Qt::AlignCenter, kNothingShown);
  }

  // The lines, then their points, then the marks on top.
  painter.save();
  // The clip reaches kMarkSide beyond the plot, so points and marks at the edges show whole.
  painter.setClipRect(plot.adjusted(-kMarkSide, -kMarkSide, kMarkSide, kMarkSide));
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Segment by segment: one path of many crossing segments is far slower
    // to stroke.
    std::vector<QLineF> segments;
    std::optional<QPointF> previous;
    for (const ChartPoint& point : lines_[i].points) {
      // no_answer points are skipped without resetting previous, so the line joins the answered
      // points on either side of them.
      if (point.kind == ChartPoint::Kind::no_answer) continue;
      const QPointF p = position_of(point);
      if (previous) segments.emplace_back(*previous, p);
      previous = p;
    }
    const QColor colour = line_colour(i);
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawLines(segments.data(), static_cast<int>(segments.size()));
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    for (const ChartPoint& point : lines_[i].points) {
      if (point.kind != ChartPoint::Kind::no_answer) painter.drawEllipse(position_of(point), kPointRadius, kPointRadius);
    }
  }
  // The marks are drawn after every line, so no line covers them.
  painter.setPen(Qt::NoPen);
  painter.setBrush(mark_colour());
  for (const ChartLine& line : lines_) {
    for (const ChartPoint& point : line.points) {
      if (point.kind != ChartPoint::Kind::no_answer) continue;
      const QPointF p = position_of(point);
      painter.drawRect(QRectF(p.x() - kMarkSide / 2, p.y() - kMarkSide / 2, kMarkSide, kMarkSide));
    }
  }
  painter.restore();

  // Matches the space compute_plot_area keeps below the plot: a gap, time labels, a gap, the title
  // and a gap.
  const double legend_top = title_y + metrics.height() + kGap;
  draw_legend(painter, QRectF(plot.left(), legend_top, plot.width(), height() - legend_top));
}

void TrendChart::draw_legend(QPainter& painter, const QRectF& area) const {
  const QFontMetricsF metrics(font());
  const double row = std::ceil(metrics.height()) + 4;
  double x = area.left();
  double y = area.top();
  auto entry = [&](const QString& name, auto&& sample) {
    const double width = kLegendSample + kGap + metrics.horizontalAdvance(name) + kLegendSpacing;
    // The same wrapping rule as legend_height, so the entries land in the rows that were reserved.
    if (x > area.left() && x + width > area.right()) {
      x = area.left();
      y += row;
    }
    sample(QPointF(x, y + row / 2));
    painter.setPen(palette().text().color());
    painter.drawText(QRectF(x + kLegendSample + kGap, y, width, row), Qt::AlignLeft | Qt::AlignVCenter, name);
    x += width;
  };
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    entry(lines_[i].name, [&](QPointF at) {
      const QColor colour = line_colour(i);
      painter.setPen(QPen(colour, 2));
      painter.drawLine(at, at + QPointF(kLegendSample, 0));
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawEllipse(at + QPointF(kLegendSample / 2, 0), kPointRadius, kPointRadius);
    });
  }
  if (has_marks_) {
    entry(kMarksName, [&](QPointF at) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(mark_colour());
      painter.drawRect(QRectF(at.x() + (kLegendSample - kMarkSide) / 2, at.y() - kMarkSide / 2, kMarkSide, kMarkSide));
    });
  }
}

}  // namespace korvalo
