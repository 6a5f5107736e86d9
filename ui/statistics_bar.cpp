/*
 * Lays 22 sunken labels side by side from a fixed table of captions and widths, then reads or sets
 * a panel's text by index. Any index outside 0..21 is ignored on set and reads as an empty string.
 */
#include "ui/statistics_bar.h"

#include <QLabel>

namespace korvalo {

namespace {

struct PanelSpec {
  const char* text;
  int width;
};

// Captions sit at even indexes and counters, starting at "0", at odd ones. So index 19
// (kBlockedPanel) follows "拦截" and index 21 (kFailedPanel) follows "失败".
constexpr PanelSpec kPanels[StatisticsBar::kPanelCount] = {
    {"TOP100", 46}, {"0", 40}, {"TOP80", 46}, {"0", 40}, {"TOP50", 46}, {"0", 40},
    {"TOP30", 46},  {"0", 40}, {"TOP10", 46}, {"0", 40}, {"TOP5", 46},  {"0", 40},
    {"TOP3", 46},   {"0", 40}, {"TOP1", 46},  {"0", 40}, {"关键词总数", 70}, {"0", 40},
    {"拦截", 34},   {"0", 30}, {"失败", 34},  {"0", 30},
};

}  // namespace

StatisticsBar::StatisticsBar(QWidget* parent) : QWidget(parent) {
  int x = 0;
  for (int i = 0; i < kPanelCount; ++i) {
    auto* panel = new QLabel(QString::fromUtf8(kPanels[i].text), this);
    panel->setObjectName(QStringLiteral("panel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // x sums the earlier widths: panel 2 starts at 46 + 40 = 86.
    panel->setGeometry(x, 2, kPanels[i].width, 31);
    panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panels_[static_cast<std::size_t>(i)] = panel;
    x += kPanels[i].width;
  }
}

QString StatisticsBar::panel_text(int panel) const {
  if (panel < 0 || panel >= kPanelCount) return QString();
  return panels_[static_cast<std::size_t>(panel)]->text();
}

void StatisticsBar::set_panel_text(int panel, const QString& text) {
  if (panel < 0 || panel >= kPanelCount) return;
  panels_[static_cast<std::size_t>(panel)]->setText(text);
}

}  // namespace korvalo
