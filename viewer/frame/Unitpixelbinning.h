// TFormPixelBinning (global FormPixelBinning): the chart of the colour
// correction curves with gain, offset and gamma scroll bars. Only the chart
// reacts: a click on it shows the position in the window's caption.
#pragma once

#include <QWidget>

class QChartView;
class QScrollBar;

class TFormPixelBinning : public QWidget {
 public:
  explicit TFormPixelBinning(QWidget* parent = nullptr);

  void FormCreate();
  // A click on the chart (chart coordinates).
  void Chart1ClickBackground(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

  QChartView* Chart1 = nullptr;
  QScrollBar* ScrollBarGammaRed = nullptr;
  QScrollBar* ScrollBarGammaGreen = nullptr;
  QScrollBar* ScrollBarGammaBlue = nullptr;
  QScrollBar* ScrollBarGainRed = nullptr;
  QScrollBar* ScrollBarGainGreen = nullptr;
  QScrollBar* ScrollBarGainBlue = nullptr;
  QScrollBar* ScrollBarRedOffset = nullptr;
  QScrollBar* ScrollBarGreenOffset = nullptr;
  QScrollBar* ScrollBarBlueOffset = nullptr;
};

extern TFormPixelBinning* FormPixelBinning;
