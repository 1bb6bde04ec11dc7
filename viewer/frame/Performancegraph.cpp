/*
 * Keeps the latest values in a queue, oldest first, and redraws the whole chart from it. DataPoint
 * appends and asks for a repaint; paintEvent walks back from the newest value at the right edge
 * until the points or the width run out.
 */
#include "viewer/frame/Performancegraph.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

TPerformanceGraph::TPerformanceGraph(QWidget* parent) : QWidget(parent) {
  setMinimumSize(120, 60);
}

void TPerformanceGraph::DataPoint(QColor color, int value) {
  points_.push_back({color, std::clamp(value, 0, 100)});
  if (points_.size() > kMaxPoints) points_.pop_front();
  update();
}

void TPerformanceGraph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient background(0, 0, 0, height());
  background.setColorAt(0, QColor(0, 40, 0));
  background.setColorAt(1, QColor(0, 0, 0));
  p.fillRect(rect(), background);
  p.setPen(QColor(0, 110, 0));
  for (int y = 0; y <= 100; y += 25) {
    // Row 0 is the top, so values are subtracted from the bottom row: at height 61, 25 percent
    // lies on row 45.
    const int row = height() - 1 - y * (height() - 1) / 100;
    p.drawLine(0, row, width(), row);
  }
  p.setRenderHint(QPainter::Antialiasing);
  int x = width() - 1;
  for (auto it = points_.rbegin(); it != points_.rend() && x >= 0; ++it, x -= kStep) {
    const int row = height() - 1 - it->value * (height() - 1) / 100;
    p.setPen(QPen(it->color, 2));
    auto next = std::next(it);
    // The oldest point has no neighbour to join, so it is drawn as a dot.
    if (next != points_.rend()) {
      const int previousRow = height() - 1 - next->value * (height() - 1) / 100;
      p.drawLine(x - kStep, previousRow, x, row);
    } else {
      p.drawPoint(x, row);
    }
  }
}
