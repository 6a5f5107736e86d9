#pragma once
// The status bar along the main window's bottom edge: 22 text panels side by
// side, each label panel followed by its counter panel: TOP100 … TOP1, the
// keyword count, then the rows the engine blocked (拦截) and those that failed
// (失败).

#include <QWidget>

#include <array>

class QLabel;

namespace korvalo {

class StatisticsBar : public QWidget {
  Q_OBJECT

public:
  static constexpr int kPanelCount = 22;
  static constexpr int kBlockedPanel = 19;
  static constexpr int kFailedPanel = 21;

  explicit StatisticsBar(QWidget* parent);
  QString panel_text(int panel) const;  // "" for a panel that does not exist
  void set_panel_text(int panel, const QString& text);

private:
  std::array<QLabel*, kPanelCount> panels_{};
};

}  // namespace korvalo
