#include "viewer/camera/Panelpreview.h"

#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "viewer/frame/Unitmain.h"

TPanelPreview::TPanelPreview(QWidget* parent) : QWidget(parent) {
  setObjectName("PanelPreview");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
}

void TPanelPreview::ShowImage(int width, int height, const QRect& destination) {
  const bool fits =
      width > 0 && height > 0 && width <= PreviewRgbMaxWidth && height <= PreviewRgbMaxHeight;
  imageWidth_ = fits ? width : 0;
  imageHeight_ = fits ? height : 0;
  destination_ = destination;
  update();
}

void TPanelPreview::ClearImage() {
  imageWidth_ = imageHeight_ = 0;
  update();
}

void TPanelPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!HasImage()) return;
  const QImage image(PreviewRgbBuffer, imageWidth_, imageHeight_, imageWidth_ * 3,
                     QImage::Format_BGR888);
  const QRect target = destination_.isEmpty() ? rect() : destination_;
  painter.drawImage(target, image);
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
