// TFormAlgorithms (global FormAlgorithms): shows the colour of a wavelength of
// visible light chosen with a scroll bar (380 to 780 nm).
#pragma once

#include <QWidget>

#include "platform/win/WinTypes.h"

class QFrame;
class QLabel;
class QScrollBar;

// The colour of wavelength w in nm as a Windows colour value (R + G*256 +
// B*65536); black outside 380..780.
COLORREF WavelengthToColor(int w);

class TFormAlgorithms : public QWidget {
 public:
  explicit TFormAlgorithms(QWidget* parent = nullptr);

  void FormCreate();
  void ScrollBarWavelengthChange();

  QScrollBar* ScrollBarWavelength = nullptr;
  QFrame* PanelWavelength = nullptr;
  QLabel* Label1 = nullptr;
  // The colour the panel shows.
  COLORREF PanelColor = 0;
};

extern TFormAlgorithms* FormAlgorithms;
