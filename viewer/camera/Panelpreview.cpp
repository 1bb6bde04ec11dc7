/*
 * Paints the shared PreviewDisplay record and forwards mouse input to optional callbacks, where an
 * unset one is skipped. A right click opens the pop-up menu, if there is one, instead of reaching
 * OnMouseDown.
 */
#include "viewer/camera/Panelpreview.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "viewer/frame/Unitmain.h"

TPanelPreview::TPanelPreview(QWidget* parent) : QWidget(parent) {
  setObjectName("PanelPreview");
  // Qt no longer clears the background, so paintEvent must fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
}

void TPanelPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!PreviewDisplay.Image) return;
  PreviewDisplay.Dc = &painter;
  DrawImageView(PreviewDisplay);
  // The painter is local, so the shared record must not keep its address.
  PreviewDisplay.Dc = nullptr;
}

void TPanelPreview::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton && PopupMenu) {
    PopupMenu->popup(event->globalPosition().toPoint());
    return;
  }
  if (OnMouseDown) OnMouseDown(event);
}

void TPanelPreview::mouseMoveEvent(QMouseEvent* event) {
  if (OnMouseMove) OnMouseMove(event);
}

void TPanelPreview::mouseReleaseEvent(QMouseEvent* event) {
  if (OnMouseUp) OnMouseUp(event);
}

// Qt sends this in place of the second press, so it is passed on as a press.
void TPanelPreview::mouseDoubleClickEvent(QMouseEvent* event) {
  if (OnMouseDown) OnMouseDown(event);
}

void TPanelPreview::wheelEvent(QWheelEvent* event) {
  if (OnMouseWheel)
    OnMouseWheel(event);
  else
    QWidget::wheelEvent(event);
}
