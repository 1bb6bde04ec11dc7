/*
 * Converts a wavelength to an approximate screen colour and shows it in a panel driven by a scroll
 * bar. A move of the bar calls ScrollBarWavelengthChange, which computes the colour, keeps it in
 * PanelColor and updates the panel and the label.
 */
#include "viewer/frame/Unitalgorithms.h"

#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "platform/win/QtColor.h"

TFormAlgorithms* FormAlgorithms = nullptr;

// The ramps meet at the band edges: at 489 green is 49/50 with blue full, at 490 green is full and
// blue 20/20. Outside the bands the three parts stay 0, which gives black.
COLORREF WavelengthToColor(int w) {
  double r = 0, g = 0, b = 0;
  if (w >= 380 && w <= 439) {
    r = (440.0 - w) / 60.0;
    b = 1;
  } else if (w >= 440 && w <= 489) {
    g = (w - 440.0) / 50.0;
    b = 1;
  } else if (w >= 490 && w <= 509) {
    g = 1;
    b = (510.0 - w) / 20.0;
  } else if (w >= 510 && w <= 579) {
    r = (w - 510.0) / 70.0;
    g = 1;
  } else if (w >= 580 && w <= 644) {
    r = 1;
    g = (645.0 - w) / 65.0;
  } else if (w >= 645 && w <= 780) {
    r = 1;
  }
  // The eye's sensitivity falls off towards both ends.
  double factor = 0;
  // Runs from 0.3 at 380 up to 1 at 420, and from 1 at 700 down to 0.3 at 780.
  if (w >= 380 && w <= 419)
    factor = 0.3 + 0.7 * (w - 380.0) / 40.0;
  else if (w >= 420 && w <= 700)
    factor = 1;
  else if (w >= 701 && w <= 780)
    factor = 0.3 + 0.7 * (780.0 - w) / 80.0;
  // For 410 nm red is 0.5, blue 1 and the factor 0.825, so red becomes 255 * 0.4125^0.8, cut to
  // 125, and blue 255 * 0.825^0.8, cut to 218.
  auto level = [factor](double c) {
    return c == 0 ? BYTE(0) : BYTE(std::trunc(255.0 * std::pow(c * factor, 0.8)));
  };
  return RGB(level(r), level(g), level(b));
}

TFormAlgorithms::TFormAlgorithms(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName("FormAlgorithms");
  setWindowTitle("FormAlgorithms");
  resize(320, 160);
  ScrollBarWavelength = new QScrollBar(Qt::Horizontal, this);
  ScrollBarWavelength->setObjectName("ScrollBarWavelength");
  PanelWavelength = new QFrame(this);
  PanelWavelength->setObjectName("PanelWavelength");
  PanelWavelength->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  PanelWavelength->setAutoFillBackground(true);
  PanelWavelength->setMinimumHeight(80);
  Label1 = new QLabel(this);
  Label1->setObjectName("Label1");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PanelWavelength, 1);
  layout->addWidget(ScrollBarWavelength);
  layout->addWidget(Label1);
  // Connected before FormCreate so that the range set there already triggers a first update.
  QObject::connect(ScrollBarWavelength, &QScrollBar::valueChanged,
                   [this] { ScrollBarWavelengthChange(); });
  FormCreate();
}

void TFormAlgorithms::FormCreate() {
  // The bar's initial value 0 lies below the range and is raised to 380, which emits valueChanged
  // and paints the first colour.
  ScrollBarWavelength->setRange(380, 780);
}

void TFormAlgorithms::ScrollBarWavelengthChange() {
  const int w = ScrollBarWavelength->value();
  PanelColor = WavelengthToColor(w);
  QPalette palette = PanelWavelength->palette();
  palette.setColor(QPalette::Window, platform::win::toQColor(PanelColor));
  PanelWavelength->setPalette(palette);
  Label1->setText(QString("%1 nm").arg(w));
}
