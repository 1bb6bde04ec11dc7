// TPerformanceGraph: a strip chart of percent values that scrolls left by one
// step for every value added.
#pragma once

#include <QColor>
#include <QWidget>
#include <deque>

class TPerformanceGraph : public QWidget {
 public:
  explicit TPerformanceGraph(QWidget* parent = nullptr);
  // Adds a point (0..100) in a colour; the graph moves on by one step.
  void DataPoint(QColor color, int value);
  int PointCount() const { return int(points_.size()); }
  int LastValue() const { return points_.empty() ? 0 : points_.back().value; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Point {
    QColor color;
    int value;
  };
  std::deque<Point> points_;
  static constexpr int kStep = 4;
  static constexpr std::size_t kMaxPoints = 512;
};
