// Small controls of the camera tool windows: a label that acts as a link
// (underlined while the mouse is over it, a click or press runs its handler)
// and an up-down pair of arrow buttons.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>

class QEnterEvent;
class QEvent;
class QMouseEvent;
class QToolButton;

class THotLinkLabel : public QLabel {
 public:
  explicit THotLinkLabel(const QString& text, QWidget* parent = nullptr);

  // A press with the button that was pressed, then the click (left button released).
  std::function<void(Qt::MouseButton)> OnMouseDown;
  std::function<void()> OnClick;
  // Runs the handlers as a left click does.
  void Click();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetUnderline(bool on);
};

class TUpDown : public QWidget {
 public:
  // Buttons named <name>Up and <name>Down.
  TUpDown(const char* name, QWidget* parent = nullptr);
  // +1 for the upper arrow, -1 for the lower one.
  std::function<void(int)> OnClick;
  void Click(int delta);

  QToolButton* Up = nullptr;
  QToolButton* Down = nullptr;
};

// Wheel events over the widget go to `onWheel` (when given) instead of the
// widget: the windows' wheel handling comes before their sliders'.
void SwallowWheel(QWidget* widget, std::function<void(int delta)> onWheel = {});
