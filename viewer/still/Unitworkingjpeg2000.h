// The "Saving JPEG2000" window shown while a JPEG 2000 file is written, with
// the file's name and, when the installation folder holds "folder.avi", an
// animation.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

class QTimer;

// The animation control: plays the frames of its file in a loop while active.
// The frames are drawn as a turning mark; the file is only checked for.
class TAnimate : public QLabel {
 public:
  explicit TAnimate(QWidget* parent = nullptr);
  QString FileName;
  bool Active() const { return active_; }
  int CurrentFrame() const { return frame_; }
  // Plays frames from..to, `repetitions` times (0: without end).
  void Play(int from, int to, int repetitions);
  void Stop();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Tick();
  QTimer* timer_;
  bool active_ = false;
  int from_ = 0, to_ = 0, repetitions_ = 0, played_ = 0, frame_ = 0;
};

class TFormWorkingJPEG2000 : public QWidget {
 public:
  explicit TFormWorkingJPEG2000(QWidget* parent = nullptr);

  QLabel* Image1;
  QLabel* LabelFileName;
  TAnimate* Animate1;

  void LoadAnimation();
  // Shows the window with the file's name, centred over `over` (a window; the
  // screen when null), and plays the animation when one was loaded.
  void StartWorking(const std::string& fileName, const QWidget* over = nullptr);
  void StopWorking();
  bool AnimationLoaded() const { return animationLoaded_; }

 private:
  bool animationLoaded_ = false;
};

extern TFormWorkingJPEG2000* FormWorkingJPEG2000;
