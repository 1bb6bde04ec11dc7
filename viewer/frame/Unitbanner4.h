// TFormBanner4 (global FormBanner4): the splash window. Its 20 ms timer raises
// the progress by 2 each tick and hands every value up to 100 to the main
// window's start-up step; at 100 the window hides and the timer stops. The
// timer runs whether the window is shown or not ("-banner").
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

extern int BannerProgress;
extern bool BannerTwainOff;
extern bool BannerProductShown;

class TFormBanner4 : public QWidget {
 public:
  explicit TFormBanner4(QWidget* parent = nullptr);

  void FormCreate();
  void Start(bool show);
  void Timer1Timer();

  QLabel* Image1 = nullptr;
  QLabel* LabelProduct = nullptr;
  QLabel* LabelVer = nullptr;
  QLabel* LabelCamSn = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* LabelTWAINEnabled = nullptr;
  QProgressBar* CGauge1 = nullptr;
  QTimer* Timer1 = nullptr;
};

extern TFormBanner4* FormBanner4;

// The splash picture (407 x 198).
QPixmap SplashPicture();
