// PanelPreview: the live view of the main window. It paints the live view
// record PreviewDisplay through the image renderer (black where there is no
// picture) and hands its mouse events to the main window.
#pragma once

#include <QWidget>
#include <functional>

class QMenu;

class TPanelPreview : public QWidget {
 public:
  explicit TPanelPreview(QWidget* parent = nullptr);

  QMenu* PopupMenu = nullptr;  // the preview pop-up menu, opened by a right click
  std::function<void(QMouseEvent*)> OnMouseDown;
  std::function<void(QMouseEvent*)> OnMouseMove;
  std::function<void(QMouseEvent*)> OnMouseUp;
  std::function<void(QWheelEvent*)> OnMouseWheel;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};
