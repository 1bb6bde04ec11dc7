/*
 * Shows a small busy window with a file name and a turning arc while a caller does slow work. A
 * caller runs LoadAnimation once to look for the animation file, then brackets the work with
 * StartWorking and StopWorking. StartWorking sizes, places and shows the window and starts
 * TAnimate, whose timer advances a frame counter that paintEvent turns into an angle. The arc
 * turns only while the event loop delivers timer and paint events.
 */
#include "viewer/still/Unitworkingjpeg2000.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/vcl/Screen.h"
#include "platform/win/Paths.h"

TFormWorkingJPEG2000* FormWorkingJPEG2000 = nullptr;

TAnimate::TAnimate(QWidget* parent) : QLabel(parent), timer_(new QTimer(this)) {
  setMinimumSize(48, 48);
  timer_->setInterval(50);
  connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
}

// Restarts from the first frame even when already playing. A range that runs backwards shrinks to
// the single frame `from`. With Play(0, 100, 0) a pass is 101 ticks of 50 ms, about 5 seconds, and
// it repeats until Stop.
void TAnimate::Play(int from, int to, int repetitions) {
  from_ = from;
  to_ = to < from ? from : to;
  repetitions_ = repetitions;
  played_ = 0;
  frame_ = from_;
  active_ = true;
  timer_->start();
  update();
}

void TAnimate::Stop() {
  active_ = false;
  timer_->stop();
  update();
}

void TAnimate::Tick() {
  if (++frame_ > to_) {
    frame_ = from_;
    // With repetitions_ at 0 the test stops at its first half, so played_ is not counted and the
    // loop has no end.
    if (repetitions_ > 0 && ++played_ >= repetitions_) {
      Stop();
      return;
    }
  }
  update();
}

void TAnimate::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!active_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 8 pixels taken off leave a margin of 4 on each side, so the 4 pixel wide pen is not cut at
  // the widget's edge.
  const int side = std::min(width(), height()) - 8;
  const QRect r((width() - side) / 2, (height() - side) / 2, side, side);
  p.setPen(QPen(palette().highlight().color(), 4));
  // Qt counts arc angles in sixteenths of a degree, and a negative start moves clockwise. Each
  // frame adds 10 degrees, so 36 frames make one turn in about 1.8 seconds: frame 9 starts the arc
  // at -90 degrees.
  p.drawArc(r, -(frame_ % 36) * 10 * 16, 270 * 16);
}

TFormWorkingJPEG2000::TFormWorkingJPEG2000(QWidget* parent) : QWidget(parent) {
  setObjectName("FormWorkingJPEG2000");
  setWindowTitle("Saving JPEG2000");
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // It only reports: the keyboard stays with the window the user works in.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  auto* layout = new QHBoxLayout(this);
  Image1 = new QLabel(this);
  Image1->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
  layout->addWidget(Image1);
  auto* column = new QVBoxLayout;
  LabelFileName = new QLabel(this);
  LabelFileName->setObjectName("LabelFileName");
  LabelFileName->setMinimumWidth(220);
  column->addWidget(LabelFileName);
  layout->addLayout(column, 1);
  Animate1 = new TAnimate(this);
  Animate1->setObjectName("Animate1");
  layout->addWidget(Animate1);
}

void TFormWorkingJPEG2000::LoadAnimation() {
  const std::string folder = platform::win::installationFolder();
  const std::string path = folder.empty() ? "folder.avi" : folder + "/folder.avi";
  if (QFileInfo(QString::fromStdString(path)).isFile()) {
    Animate1->FileName = QString::fromStdString(path);
    animationLoaded_ = true;
  }
}

void TFormWorkingJPEG2000::StartWorking(const std::string& fileName, const QWidget* over) {
  LabelFileName->setText(QString::fromStdString(fileName));
  // The size must follow the new name before the window is placed, since centring uses half of the
  // frame's width and height.
  adjustSize();
  const QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
  const QPoint centre = over && over->isVisible() ? over->frameGeometry().center()
                        : screen                  ? screen->availableGeometry().center()
                                                  : QPoint();
  // Placed before it shows, and again once its frame is known.
  auto place = [this, centre] {
    const QRect frame = frameGeometry();
    move(centre.x() - frame.width() / 2, centre.y() - frame.height() / 2);
  };
  place();
  // The window it reports on is its owner: a window manager keeps it above
  // that window, and raises nothing else with it.
  createWinId();
  // The native window has to exist by now, because windowHandle is null until it does. Passing
  // null when there is no visible `over` also clears the owner left by an earlier call.
  if (QWindow* handle = windowHandle())
    handle->setTransientParent(over && over->isVisible() ? over->window()->windowHandle() : nullptr);
  show();
  vcl::WhenFramed(this, this, place);
  vcl::KeepOnScreen(this);
  if (animationLoaded_) Animate1->Play(0, 100, 0);
}

void TFormWorkingJPEG2000::StopWorking() {
  Animate1->Stop();
  hide();
}
