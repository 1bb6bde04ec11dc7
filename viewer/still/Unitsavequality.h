// The "Quality" dialog shown before a JPEG or JPEG 2000 file is written. It
// hands its value over through the setting "QualityJPEG" alone.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QSlider;

class TFormSaveQuality : public QDialog {
 public:
  explicit TFormSaveQuality(QWidget* parent = nullptr);

  QSlider* TrackBar1;
  QLabel* Label1;  // "Small File"
  QLabel* Label2;  // "Good Quality"
  QPushButton* BitBtn2;

  void FormCreate();
  void TrackBar1Change();
  void BitBtn2Click();
};

extern TFormSaveQuality* FormSaveQuality;
