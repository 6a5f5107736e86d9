#pragma once
// The status bar along the main window's bottom edge: 18 text panels side by
// side, each label panel followed by its counter panel.

#include <QWidget>

#include <array>

class QLabel;

namespace korvalo {

class StatisticsBar : public QWidget {
  Q_OBJECT

public:
  static constexpr int kPanelCount = 18;

  explicit StatisticsBar(QWidget* parent);
  QString panel_text(int panel) const;  // "" for a panel that does not exist
  void set_panel_text(int panel, const QString& text);

private:
  std::array<QLabel*, kPanelCount> panels_{};
};

}  // namespace korvalo
