/*
 * Turns Qt hover, mouse and wheel events into calls of handlers that may be left empty. The label
 * reports a press and a release separately, the arrow pair sends both buttons through one Click
 * with a signed step, and the wheel filter acts before its widget sees the event. Arrows and
 * filters are children of their widget, so Qt deletes them with it.
 */
#include "viewer/camera/Cameracontrols.h"

#include <QEnterEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

THotLinkLabel::THotLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
  setStyleSheet("color: #0000c0;");
}

void THotLinkLabel::Click() {
  if (!isEnabled()) return;
  if (OnMouseDown) OnMouseDown(Qt::LeftButton);
  if (OnClick) OnClick();
}

void THotLinkLabel::SetUnderline(bool on) {
  QFont f = font();
  f.setUnderline(on);
  setFont(f);
}

void THotLinkLabel::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  if (isEnabled()) SetUnderline(true);
}

void THotLinkLabel::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  // Not tied to isEnabled: a label disabled under the mouse still loses its underline.
  SetUnderline(false);
}

void THotLinkLabel::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (isEnabled() && OnMouseDown) OnMouseDown(event->button());
}

void THotLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // The release must lie inside the label, so dragging off before letting go cancels the click.
  if (isEnabled() && event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint()) && OnClick)
    OnClick();
}

TUpDown::TUpDown(const char* name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int delta : {1, -1}) {
    auto* arrow = new QToolButton(this);
    arrow->setObjectName(QString(name) + (delta > 0 ? "Up" : "Down"));
    arrow->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
    arrow->setFixedSize(16, 11);
    // While the arrow is held, clicked fires repeatedly, so one press can run OnClick many times.
    arrow->setAutoRepeat(true);
    layout->addWidget(arrow);
    QObject::connect(arrow, &QToolButton::clicked, [this, delta] { Click(delta); });
    (delta > 0 ? Up : Down) = arrow;
  }
}

void TUpDown::Click(int delta) {
  if (isEnabled() && OnClick) OnClick(delta);
}

namespace {

class WheelFilter : public QObject {
 public:
  WheelFilter(QObject* parent, std::function<void(int)> onWheel)
      : QObject(parent), onWheel_(std::move(onWheel)) {}
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    // False lets other events through to the widget; a wheel event is consumed even without a
    // handler.
    if (event->type() != QEvent::Wheel) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    wheel->accept();
    if (onWheel_) onWheel_(wheel->angleDelta().y());
    return true;
  }

 private:
  std::function<void(int)> onWheel_;
};

}  // namespace

void SwallowWheel(QWidget* widget, std::function<void(int delta)> onWheel) {
  widget->installEventFilter(new WheelFilter(widget, std::move(onWheel)));
}
