// PanelPreview: the live view of the main window. It paints the rendered live
// image held in PreviewRgbBuffer (B, G, R rows without padding), wrapped as an
// image without copying, into the rectangle the renderer chose; elsewhere the
// panel is black.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

class QMenu;

class TPanelPreview : public QWidget {
 public:
  explicit TPanelPreview(QWidget* parent = nullptr);

  // Shows the first width x height pixels of PreviewRgbBuffer scaled into
  // destination (panel coordinates); an empty destination fits the panel.
  void ShowImage(int width, int height, const QRect& destination = QRect());
  void ClearImage();
  bool HasImage() const { return imageWidth_ > 0 && imageHeight_ > 0; }

  QMenu* PopupMenu = nullptr;  // the preview pop-up menu, opened by a right click
  std::function<void(QMouseEvent*)> OnMouseDown;
  std::function<void(QMouseEvent*)> OnMouseMove;
  std::function<void(QMouseEvent*)> OnMouseUp;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int imageWidth_ = 0;
  int imageHeight_ = 0;
  QRect destination_;
};
