// TFormFounder (global FormFounder): an empty form that nothing shows.
#pragma once

#include <QWidget>

class TFormFounder : public QWidget {
 public:
  explicit TFormFounder(QWidget* parent = nullptr);
};

extern TFormFounder* FormFounder;
