// TFormDownloadOngoing (global FormDownloadOngoing): the notice shown while
// the camera's EEPROM is written; the caller sets its three labels.
#pragma once

#include <QWidget>

class QLabel;

class TFormDownloadOngoing : public QWidget {
 public:
  explicit TFormDownloadOngoing(QWidget* parent = nullptr);

  void FormCreate();

  QLabel* Image1 = nullptr;
  QLabel* LabelMsg1 = nullptr;
  QLabel* LabelMsg2 = nullptr;
  QLabel* LabelMsg3 = nullptr;
};

extern TFormDownloadOngoing* FormDownloadOngoing;
