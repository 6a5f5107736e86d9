#pragma once
// The rank trend chart of the history window, drawn by itself: time runs
// left to right (labelled in local time), rank 1 is at the top, and "not
// ranked" lies on the bottom edge. Each line is one keyword (at one site)
// with its points joined in time order; answers the engine never gave (拦截,
// 失败) are red squares on the bottom edge, never points of a line. A legend
// under the plot names the lines; resting the mouse on a point tells what it
// stands for.

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace korvalo {

struct ChartPoint {
  enum class Kind { ranked, not_ranked, no_answer };
  qint64 time_ms = 0;  // milliseconds since the epoch (UTC)
  Kind kind = Kind::ranked;
  int rank = 0;        // for `ranked`
  QString tip;         // what the tip says when the mouse rests on the point
};

struct ChartLine {
  QString name;
  std::vector<ChartPoint> points;  // oldest first
};

class TrendChart : public QWidget {
  Q_OBJECT

public:
  explicit TrendChart(QWidget* parent = nullptr);

  // Replaces what is drawn.
  void set_lines(std::vector<ChartLine> lines);
  const std::vector<ChartLine>& lines() const { return lines_; }

  // The rank drawn on the bottom edge, where "not ranked" and the marks lie:
  // one below the worst rank shown, and never above 11.
  double bottom_rank() const { return bottom_; }
  // The times at the left and right edges of the plot.
  qint64 first_time() const { return first_; }
  qint64 last_time() const { return last_; }

  // The plot's area within the widget, and where a time and rank fall in it.
  QRectF plot_area() const;
  QPointF position_of(qint64 time_ms, double rank) const;
  QPointF position_of(const ChartPoint& point) const;

  // The line colour of line `index`; the marks' colour.
  static QColor line_colour(std::size_t index);
  static QColor mark_colour() { return QColor(220, 0, 0); }

  // The ticks of the time axis and their labels, in local time: as many as
  // fit under the plot without crowding, on whole minutes, hours, local
  // midnights or the firsts of months.
  std::vector<std::pair<qint64, QString>> time_labels() const;

  // The tip of the point nearest to `at` within a few pixels; nothing when
  // no point is that near.
  std::optional<QString> tip_at(QPointF at) const;

  QSize sizeHint() const override { return {600, 360}; }
  QSize minimumSizeHint() const override { return {240, 180}; }

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  int legend_height(int width) const;
  std::vector<int> rank_ticks(double height) const;
  void draw_legend(class QPainter& painter, const QRectF& area) const;

  QRectF compute_plot_area() const;

  std::vector<ChartLine> lines_;
  mutable std::optional<QRectF> plot_;  // plot_area(), until the size, font or lines change
  bool has_marks_ = false;
  double bottom_ = 11;
  qint64 first_ = 0;
  qint64 last_ = 1;
};

}  // namespace korvalo
