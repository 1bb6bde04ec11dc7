#include "platform/vcl/Screen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace vcl {
namespace {

void Fit(QWidget* window) {
  const QRect frame = window->frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect fitted = FitRectInto(frame, screen->availableGeometry());
  if (fitted == frame) return;
  // The frame's borders stay as they are; only the client area shrinks.
  if (fitted.size() != frame.size())
    window->resize(window->width() - (frame.width() - fitted.width()),
                   window->height() - (frame.height() - fitted.height()));
  window->move(fitted.topLeft());
}

// Fits a hidden window once more when it is shown and its frame is known.
class FitWhenShown : public QObject {
 public:
  explicit FitWhenShown(QWidget* window) : QObject(window) {
    setObjectName(QStringLiteral("FitWhenShown"));
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched == parent()) {
      watched->removeEventFilter(this);
      Fit(static_cast<QWidget*>(watched));
      deleteLater();
    }
    return false;
  }
};

}  // namespace

QRect FitRectInto(const QRect& frame, const QRect& area) {
  if (area.isEmpty()) return frame;
  const int width = std::min(frame.width(), area.width());
  const int height = std::min(frame.height(), area.height());
  const int left = std::clamp(frame.left(), area.left(), area.left() + area.width() - width);
  const int top = std::clamp(frame.top(), area.top(), area.top() + area.height() - height);
  return QRect(left, top, width, height);
}

void KeepOnScreen(QWidget* window) {
  if (!window || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  Fit(window);
  if (!window->isVisible() &&
      !window->findChild<FitWhenShown*>(QStringLiteral("FitWhenShown"), Qt::FindDirectChildrenOnly))
    new FitWhenShown(window);
}

}  // namespace vcl
