// The trend chart drawn by itself, as a real widget offscreen: where points
// fall, what is painted where (red squares for answers never given, and
// nothing red without them), the time axis in local time, and the tip the
// mouse gets when it rests on a point.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QHelpEvent>
#include <QImage>
#include <QToolTip>
#include <QtGlobal>

#include <ctime>

#include "ui/trend_chart.h"

namespace korvalo::test {
namespace {

qint64 utc(const char* iso) { return QDateTime::fromString(QString::fromUtf8(iso), Qt::ISODate).toMSecsSinceEpoch(); }

ChartPoint ranked(const char* iso, int rank) { return {utc(iso), ChartPoint::Kind::ranked, rank, QStringLiteral("排名 %1").arg(rank)}; }
ChartPoint not_ranked(const char* iso) { return {utc(iso), ChartPoint::Kind::not_ranked, 0, QStringLiteral("无排名")}; }
ChartPoint blocked(const char* iso) { return {utc(iso), ChartPoint::Kind::no_answer, 0, QStringLiteral("拦截")}; }

// Sets TZ for its lifetime, in the form both C libraries read ("CST-8":
// eight hours east of UTC, no summer time).
class TimeZone {
public:
  explicit TimeZone(const char* zone) : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~TimeZone() {
    if (had_) {
      qputenv("TZ", saved_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }

private:
  QByteArray saved_;
  bool had_;
};

class TrendChartTest : public ::testing::Test {
protected:
  void SetUp() override {
    chart_.resize(640, 400);
    chart_.show();
  }

  bool is_mark_red(QPointF at) const {
    const QColor pixel = picture_.pixelColor(at.toPoint());
    return pixel == TrendChart::mark_colour();
  }

  int red_pixels(const QRect& area) const {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) count += picture_.pixelColor(x, y) == TrendChart::mark_colour();
    }
    return count;
  }

  void paint() { picture_ = chart_.grab().toImage(); }

  TrendChart chart_;
  QImage picture_;
};

TEST_F(TrendChartTest, RankOneIsAtTheTopAndLaterTimesFurtherRight) {
  chart_.set_lines({{QStringLiteral("甲 (a.example)"),
                     {ranked("2026-11-01T08:00:00Z", 10), ranked("2026-11-02T08:00:00Z", 1),
                      not_ranked("2026-11-03T08:00:00Z"), blocked("2026-11-04T08:00:00Z")}}});
  const std::vector<ChartPoint>& p = chart_.lines()[0].points;
  const QRectF plot = chart_.plot_area();
  ASSERT_GT(plot.width(), 300);
  ASSERT_GT(plot.height(), 150);
  EXPECT_EQ(chart_.bottom_rank(), 11);
  EXPECT_DOUBLE_EQ(chart_.position_of(p[1]).y(), plot.top()) << "rank 1 on the top edge";
  EXPECT_DOUBLE_EQ(chart_.position_of(p[2]).y(), plot.bottom()) << "not ranked on the bottom edge";
  EXPECT_DOUBLE_EQ(chart_.position_of(p[3]).y(), plot.bottom()) << "拦截 on the bottom edge";
  EXPECT_LT(chart_.position_of(p[1]).y(), chart_.position_of(p[0]).y());
  EXPECT_LT(chart_.position_of(p[0]).y(), chart_.position_of(p[2]).y());
  for (std::size_t i = 1; i < p.size(); ++i) {
    EXPECT_GT(chart_.position_of(p[i]).x(), chart_.position_of(p[i - 1]).x() + 50) << i;
  }
  EXPECT_TRUE(plot.contains(chart_.position_of(p.front())) && plot.contains(chart_.position_of(p.back())))
      << "the first and last points lie inside, not on the edges";

  // A worse rank stretches the axis; points given out of order are drawn in time order.
  chart_.set_lines({{QStringLiteral("乙"), {ranked("2026-11-02T08:00:00Z", 37), ranked("2026-11-01T08:00:00Z", 2)}}});
  EXPECT_EQ(chart_.bottom_rank(), 38);
  EXPECT_EQ(chart_.lines()[0].points[0].rank, 2);
  EXPECT_LT(chart_.position_of(chart_.lines()[0].points[1]).y(), plot.bottom());
}

TEST_F(TrendChartTest, AnswersNeverGivenAreRedSquaresAndNothingElseIsRed) {
  const ChartLine line{QStringLiteral("甲 (a.example)"),
                       {ranked("2026-11-01T08:00:00Z", 3), not_ranked("2026-11-02T08:00:00Z"),
                        ranked("2026-11-03T08:00:00Z", 1)}};
  chart_.set_lines({line});
  paint();
  EXPECT_EQ(red_pixels(picture_.rect()), 0) << "no red without 拦截 or 失败";
  EXPECT_EQ(picture_.pixelColor(chart_.position_of(line.points[0]).toPoint()), TrendChart::line_colour(0));

  ChartLine with_marks = line;
  with_marks.points.push_back(blocked("2026-11-04T08:00:00Z"));
  ChartLine second{QStringLiteral("乙 (a.example)"), {ranked("2026-11-01T08:00:00Z", 7), blocked("2026-11-02T20:00:00Z")}};
  chart_.set_lines({with_marks, second});
  paint();
  const QPointF mark = chart_.position_of(chart_.lines()[0].points[3]);
  // The square is whole: red at its centre and at points inside its corners.
  for (const QPointF offset : {QPointF(0, 0), QPointF(-3, -3), QPointF(3, 3), QPointF(3, -3), QPointF(-3, 3)}) {
    EXPECT_TRUE(is_mark_red(mark + offset)) << offset.x() << "," << offset.y();
  }
  EXPECT_TRUE(is_mark_red(chart_.position_of(chart_.lines()[1].points[1])));
  EXPECT_FALSE(is_mark_red(chart_.position_of(chart_.lines()[1].points[0])));
  EXPECT_EQ(picture_.pixelColor(chart_.position_of(chart_.lines()[1].points[0]).toPoint()), TrendChart::line_colour(1));
  // A picture worth a look, on each system.
  picture_.save(QStringLiteral(KORVALO_SCREENSHOT_DIR "/trend_chart.png"));
  // The legend below the plot names the marks with a red square of its own.
  const QRect below(0, static_cast<int>(chart_.plot_area().bottom()) + 12, picture_.width(),
                    picture_.height() - static_cast<int>(chart_.plot_area().bottom()) - 12);
  EXPECT_GE(red_pixels(below), 50);
}

TEST_F(TrendChartTest, TheTimeAxisIsLabelledInLocalTime) {
  const TimeZone shanghai("CST-8");
  // 20:00 UTC is 04:00 the next morning in Shanghai: the axis runs from
  // 11-02 early morning to 11-07, with a tick at each local midnight.
  chart_.set_lines({{QStringLiteral("甲"), {ranked("2026-11-01T20:00:00Z", 3), ranked("2026-11-06T20:00:00Z", 4)}}});
  const auto labels = chart_.time_labels();
  QStringList texts;
  for (const auto& label : labels) texts << label.second;
  ASSERT_EQ(texts, (QStringList{"11-03", "11-04", "11-05", "11-06", "11-07"}));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // 16:00 UTC the day before.
    EXPECT_EQ(labels[i].first, utc("2026-11-02T16:00:00Z") + static_cast<qint64>(i) * 24 * 3600 * 1000) << i;
  }
  // Within a day, the time of day shows too: 01:00 UTC is 09:00 there.
  chart_.set_lines({{QStringLiteral("甲"), {ranked("2026-11-01T01:00:00Z", 3), ranked("2026-11-01T05:00:00Z", 4)}}});
  ASSERT_FALSE(chart_.time_labels().empty());
  EXPECT_EQ(chart_.time_labels().front().second, QStringLiteral("11-01 09:00"));
}

TEST_F(TrendChartTest, RestingOnAPointGivesItsTip) {
  chart_.set_lines({{QStringLiteral("甲"), {ranked("2026-11-01T08:00:00Z", 3), blocked("2026-11-03T08:00:00Z")}},
                    {QStringLiteral("乙"), {not_ranked("2026-11-01T08:00:00Z"), not_ranked("2026-11-03T08:00:00Z")}}});
  const auto hover = [this](QPointF at) {
    QHelpEvent event(QEvent::ToolTip, at.toPoint(), chart_.mapToGlobal(at.toPoint()));
    QApplication::sendEvent(&chart_, &event);
    // Away from every point the event is left unanswered (the tip goes).
    return event.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  const QPointF rank3 = chart_.position_of(chart_.lines()[0].points[0]);
  EXPECT_EQ(hover(rank3 + QPointF(2, -2)), QStringLiteral("排名 3"));
  // Where a mark and a point of another line meet, both are told.
  EXPECT_EQ(hover(chart_.position_of(chart_.lines()[0].points[1])), QStringLiteral("拦截\n无排名"));
  EXPECT_EQ(hover(rank3 + QPointF(0, 40)), QString()) << "away from every point: no tip";

  // A keyword that looks like markup is shown as typed.
  ChartPoint odd = ranked("2026-11-01T08:00:00Z", 2);
  odd.tip = QStringLiteral("<img src=x> 排名 2");
  chart_.set_lines({{QStringLiteral("<img src=x>"), {odd}}});
  const QString shown = hover(chart_.position_of(chart_.lines()[0].points[0]));
  EXPECT_TRUE(shown.contains(QStringLiteral("&lt;img src=x&gt; 排名 2"))) << shown.toStdString();
}

}  // namespace
}  // namespace korvalo::test
