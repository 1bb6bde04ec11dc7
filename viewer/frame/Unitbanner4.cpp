/*
 * Draws the splash window and drives the program's start-up from its timer. Start resets the
 * progress, shows the window if asked and starts the timer. The ticks pass the progress to the
 * main window's StartupStep, move the gauge and, once start-up is complete, fill in the camera's
 * name and serial number. The progress and the flags are globals, and the main window is reached
 * through FormMain, which is tested for null before use.
 */
#include "viewer/frame/Unitbanner4.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "viewer/frame/Unitmain.h"

TFormBanner4* FormBanner4 = nullptr;
int BannerProgress = 0;
bool BannerTwainOff = false;
bool BannerProductShown = false;

namespace {

void SetFontColour(QLabel* label, const QColor& colour) {
  // WindowText is the palette role a label draws its text with.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

}  // namespace

// QPixmap needs the application object, so this cannot run before that exists.
QPixmap SplashPicture() {
  QPixmap pixmap(407, 198);
  QPainter p(&pixmap);
  QLinearGradient gradient(0, 0, 0, 198);
  gradient.setColorAt(0, QColor(235, 240, 248));
  gradient.setColorAt(1, QColor(170, 190, 220));
  p.fillRect(pixmap.rect(), gradient);
  p.setPen(QColor(50, 50, 50));
  // An outline is drawn one pixel beyond the rectangle's width and height; taking one off keeps
  // the right and bottom lines inside the picture.
  p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
  QFont title("Sans Serif", 26, QFont::Bold);
  p.setFont(title);
  p.drawText(QRect(16, 14, 380, 44), Qt::AlignLeft | Qt::AlignVCenter, "Quenfor Viewer");
  // A lens.
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(60, 80, 120));
  // Two circles around the same centre, radius 34 and then 18, make the rim and the glass.
  p.drawEllipse(QPointF(350, 120), 34, 34);
  p.setBrush(QColor(150, 190, 240));
  p.drawEllipse(QPointF(350, 120), 18, 18);
  return pixmap;
}

TFormBanner4::TFormBanner4(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("FormBanner4");
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(SplashPicture());
  Image1->setGeometry(0, 0, 407, 198);

  // Creates a label at a fixed place and stores it in the member passed by reference. The labels
  // come after Image1 because later siblings lie above earlier ones; created first, they would be
  // hidden by the picture.
  auto label = [this](QLabel*& target, const char* name, const char* text, int x, int y, int w,
                      int h) {
    target = new QLabel(text, this);
    target->setObjectName(name);
    target->setGeometry(x, y, w, h);
  };
  label(LabelProduct, "LabelProduct", "-", 16, 62, 280, 28);
  QFont product = LabelProduct->font();
  product.setBold(true);
  product.setItalic(true);
  product.setPixelSize(19);
  LabelProduct->setFont(product);
  label(LabelVer, "LabelVer", "x.x.x", 16, 92, 120, 18);
  label(LabelCamSn, "LabelCamSn", "#####", 16, 112, 200, 18);
  label(Label1, "Label1", "Please wait, initializing...", 16, 150, 260, 18);
  label(Label3, "Label3", "Linux edition", 16, 132, 260, 18);
  Label3->hide();
  label(LabelTWAINEnabled, "LabelTWAINEnabled", "", 300, 172, 100, 18);
  LabelTWAINEnabled->hide();
  CGauge1 = new QProgressBar(this);
  CGauge1->setObjectName("CGauge1");
  CGauge1->setGeometry(16, 176, 145, 8);
  CGauge1->setRange(0, 100);
  CGauge1->setTextVisible(false);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(20);
  QObject::connect(Timer1, &QTimer::timeout, [this] { Timer1Timer(); });
  // Runs last, since it uses the picture's size and the labels and gauge made above.
  FormCreate();
}

void TFormBanner4::FormCreate() {
  setWindowTitle(vcl::kViewerCaption);
  // Two pixels narrower than the picture, 405 instead of 407, so its right edge is cut off.
  resize(Image1->width() - 2, Image1->height());
  SetFontColour(LabelProduct, QColor(50, 50, 50));
  CGauge1->setStyleSheet(
      "QProgressBar { border: none; background: rgb(50, 50, 50); }"
      "QProgressBar::chunk { background: rgb(160, 200, 245); }");
  LabelVer->setText("v.1.11");
  Label3->show();
  // Without a main window the source counts as not installed, and the label will blink.
  if (FormMain && FormMain->TwainSourceInstalled()) {
    LabelTWAINEnabled->setText("TWAIN On");
    BannerTwainOff = false;
  } else {
    LabelTWAINEnabled->setText("TWAIN Off");
    BannerTwainOff = true;
  }
  LabelTWAINEnabled->show();
  LabelCamSn->clear();
}

void TFormBanner4::Start(bool show) {
  BannerProgress = 0;
  if (show) {
    // Centred on the main window.
    if (FormMain) {
      const QRect main = FormMain->frameGeometry();
      // With the main window's centre at (960, 540) and this 405 x 198 window's own centre at
      // (202, 98), the corner goes to (758, 442); KeepOnScreen then has the last word.
      move(main.center() - rect().center());
      vcl::KeepOnScreen(this);
    }
    // Showing a splash runs pending events: the ticks start after it.
    this->show();
    raise();
  }
  Timer1->start();
}

void TFormBanner4::Timer1Timer() {
  // Fifty ticks of 20 ms lead to 100, about one second if the start-up steps themselves take no
  // longer.
  BannerProgress += 2;
  // The colour changes every 20 points, which is ten ticks or about 200 ms: red from 20 * 2 = 40
  // to 58, grey from 60 to 78.
  if (BannerTwainOff)
    SetFontColour(LabelTWAINEnabled,
                  BannerProgress % 40 < 20 ? QColor(Qt::red) : QColor(192, 192, 192));
  if (BannerProgress <= 100) {
    // The step runs inside the timer call, so the gauge moves only after its work is done.
    if (FormMain) FormMain->StartupStep(BannerProgress);
    CGauge1->setValue(BannerProgress);
  }
  // Tested after the step, so a step that completes start-up shows the camera in the same tick.
  // The flag keeps later ticks from asking the camera again.
  if (StartupComplete && !BannerProductShown && FormMain) {
    std::string product = FormMain->CameraModelName(CameraModelId, false);
    if (MonoCamera) product += "M";
    LabelProduct->setText(QString::fromStdString(product));
    LabelCamSn->setText(QString("SN%1").arg(FormMain->CameraSerialNumber()));
    BannerProductShown = true;
  }
  // The tick that reaches 100 has already run its step and the product text above before the
  // window goes.
  if (BannerProgress >= 100) {
    hide();
    Timer1->stop();
  }
}
