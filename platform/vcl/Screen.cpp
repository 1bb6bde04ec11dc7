#include "platform/vcl/Screen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>
#include <optional>

namespace vcl {
namespace {

std::function<QMargins(const QWidget*)>& MarginsSource() {
  static std::function<QMargins(const QWidget*)> source;
  return source;
}

// The frames last seen on framed windows, by window type (main thread only).
std::map<int, QMargins>& Seen() {
  static std::map<int, QMargins> seen;
  return seen;
}

int KindOf(const QWidget* window) {
  return int(window->windowType());
}

bool Frameless(const QWidget* window) {
  if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) return true;
  switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
      return true;
    default:
      return false;
  }
}

// What the window system says now: nothing until the window is framed.
QMargins SystemMargins(const QWidget* window) {
  if (MarginsSource()) return MarginsSource()(window);
  const QWindow* handle = window->windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

QMargins Estimate(const QWidget* window) {
  if (Frameless(window)) return {};
  const auto& seen = Seen();
  if (auto it = seen.find(KindOf(window)); it != seen.end()) return it->second;
  if (auto it = seen.find(int(Qt::Window)); it != seen.end()) return it->second;
  return seen.empty() ? QMargins() : seen.begin()->second;
}

QRect AreaFor(QWidget* window, const QRect& frame) {
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

// Until a hidden window is shown its place is its frame's top left corner,
// where the window manager puts the frame. Qt asks for that only while the
// window has no native window yet; one made earlier (a dialog's, a window
// whose handle was asked for) would get its client area there, a title bar
// lower. Its frame's place is asked for as such.
void PinFramePlace(QWidget* window) {
  if (window->isVisible() || window->isMinimized() || !SystemMargins(window).isNull()) return;
  if (QWindow* handle = window->windowHandle()) handle->setFramePosition(window->pos());
}

// Fits the window's frame, its client area grown by `margins`. `asked` is
// where its frame was asked to lie when it was shown: until Qt hears from the
// window manager, a shown window's client area is still given there.
void Fit(QWidget* window, const QMargins& margins, std::optional<QPoint> asked = {}) {
  // The window system places a maximized or full-screen window itself, and
  // placing a window that is being shown minimised would undo the minimise.
  if (window->isMaximized() || window->isFullScreen() || window->isMinimized()) return;
  const QRect client = window->geometry();
  const bool shown = window->isVisible();
  // Where the frame lies. Until the window manager has framed a window, and
  // until Qt hears where it put it, Qt gives the place its frame was asked
  // to take as the window's place.
  QPoint frameAt = client.topLeft() - QPoint(margins.left(), margins.top());
  if (!shown)
    frameAt = window->frameGeometry().topLeft();
  else if (SystemMargins(window).isNull())
    frameAt = client.topLeft();
  else if (asked && client.topLeft() == *asked)
    frameAt = *asked;
  const QRect frame(frameAt, client.size().grownBy(margins));
  const QRect fitted = FitRectInto(frame, AreaFor(window, frame));
  if (fitted == frame) return;
  // The borders stay as they are; only the client area shrinks.
  const QSize size = fitted.size().shrunkBy(margins);
  if (shown) {
    window->setGeometry(QRect(fitted.topLeft() + QPoint(margins.left(), margins.top()), size));
  } else {
    if (size != client.size()) window->resize(size);
    window->move(fitted.topLeft());
    PinFramePlace(window);
  }
}

// Fits a window again when it is shown, and once more when the window system
// has framed it (which a window manager does some time after the show); a
// window hidden before it was framed is fitted again at its next show.
class FitWhenFramed : public QObject {
 public:
  explicit FitWhenFramed(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("FitWhenFramed"));
    window->installEventFilter(this);
    if (window->isVisible()) {
      watchWindow();
      if (SystemMargins(window).isNull()) asked_ = window->pos();
    }
  }
  ~FitWhenFramed() override {
    if (handle_) handle_->removeEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        if (watched == window_) {
          watchWindow();
          used_.reset();
          asked_.reset();
          if (SystemMargins(window_).isNull()) asked_ = window_->pos();
          check();
        } else if (watched == handle_ && asked_ && SystemMargins(window_).isNull() &&
                   !window_->isMinimized()) {
          // About to be mapped: Qt sized a window without a size of its own
          // after making its native window, and would now ask for its client
          // area, not its frame, to lie at its place.
          handle_->setFramePosition(*asked_);
        }
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Expose:
        if (window_->isVisible()) check();
        break;
      case QEvent::WindowStateChange:
        // Shown minimised, it is fitted once restored.
        if (watched == window_ && window_->isVisible() && !window_->isMinimized()) {
          used_.reset();
          check();
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void watchWindow() {
    if (handle_ || !window_->windowHandle()) return;
    handle_ = window_->windowHandle();
    handle_->installEventFilter(this);
  }
  // Fits with the margins known now, when they differ from those fitted with.
  void check() {
    // Placing a window that is being shown minimised would undo the minimise.
    if (finished_ || window_->isMinimized()) return;
    const QMargins system = SystemMargins(window_);
    const QMargins margins = FrameMargins(window_);
    if (!used_ || *used_ != margins) {
      used_ = margins;
      Fit(window_, margins, asked_);
    }
    if (!system.isNull()) done();
  }
  void done() {
    if (finished_) return;
    finished_ = true;
    window_->removeEventFilter(this);
    if (handle_) handle_->removeEventFilter(this);
    handle_ = nullptr;
    deleteLater();
  }
  QWidget* window_;
  QPointer<QWindow> handle_;
  std::optional<QMargins> used_;
  std::optional<QPoint> asked_;  // where the frame was asked to lie at the show
  bool finished_ = false;
};

// Runs a function once its window is framed and placed (WhenFramed).
class RunWhenFramed : public QObject {
 public:
  RunWhenFramed(QWidget* window, QObject* context, std::function<void()> fn)
      : QObject(context), window_(window), fn_(std::move(fn)), asked_(window->pos()) {
    window->installEventFilter(this);
    if ((handle_ = window->windowHandle())) handle_->installEventFilter(this);
  }
  ~RunWhenFramed() override {
    if (window_) window_->removeEventFilter(this);
    if (handle_) handle_->removeEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Hide:
        finish(false);
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Expose:
        if (Placed()) finish(true);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Framed, and Qt has heard where the client area went: away from where
  // the frame was asked to lie, unless the frame has no top or left border.
  bool Placed() const {
    if (!window_) return false;
    const QMargins margins = SystemMargins(window_);
    if (margins.isNull()) return false;
    return window_->geometry().topLeft() != asked_ || (margins.left() == 0 && margins.top() == 0);
  }
  void finish(bool run) {
    if (done_) return;
    done_ = true;
    if (window_) window_->removeEventFilter(this);
    if (handle_) handle_->removeEventFilter(this);
    deleteLater();
    if (run && fn_) fn_();
  }
  QPointer<QWidget> window_;
  QPointer<QWindow> handle_;
  std::function<void()> fn_;
  QPoint asked_;
  bool done_ = false;
};

}  // namespace

void WhenFramed(QWidget* window, QObject* context, std::function<void()> fn) {
  if (!fn) return;
  if (!window || !context || !window->isVisible() || Frameless(window) ||
      !SystemMargins(window).isNull()) {
    fn();
    return;
  }
  new RunWhenFramed(window, context, std::move(fn));
}

QRect FitRectInto(const QRect& frame, const QRect& area) {
  if (area.isEmpty()) return frame;
  const int width = std::min(frame.width(), area.width());
  const int height = std::min(frame.height(), area.height());
  const int left = std::clamp(frame.left(), area.left(), area.left() + area.width() - width);
  const int top = std::clamp(frame.top(), area.top(), area.top() + area.height() - height);
  return QRect(left, top, width, height);
}

QMargins FrameMargins(const QWidget* window) {
  if (!window) return {};
  const QMargins system = SystemMargins(window);
  if (system.isNull()) return Estimate(window);
  if (window->isVisible()) Seen()[KindOf(window)] = system;
  return system;
}

void SetFrameMarginsSource(std::function<QMargins(const QWidget*)> source) {
  MarginsSource() = std::move(source);
  Seen().clear();
}

void KeepOnScreen(QWidget* window) {
  if (!window || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  const QMargins margins = FrameMargins(window);
  Fit(window, margins);
  PinFramePlace(window);
  const bool framed = window->isVisible() && !SystemMargins(window).isNull();
  if (!framed && !window->findChild<FitWhenFramed*>(QStringLiteral("FitWhenFramed"),
                                                    Qt::FindDirectChildrenOnly))
    new FitWhenFramed(window);
}

}  // namespace vcl
