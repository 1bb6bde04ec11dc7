// TFormSelectCamera (global FormSelectCamera): the modal list from which the
// user picks one of several connected cameras. Each entry remembers its
// camera's number, so a camera that does not open shifts no choice.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

class TFormSelectCamera : public QDialog {
 public:
  explicit TFormSelectCamera(QWidget* parent = nullptr);

  void FormCreate();
  void CheckListBoxCamerasClick();
  void BitBtn1Click();

  // Lists the cameras that open, ticks the first entry, runs the window
  // modally and returns the chosen camera number (1 when nothing is ticked).
  int ChooseCamera();
  // The entries: texts and the camera number of each.
  void AddEntry(const std::string& text, int cameraNumber);
  std::vector<std::string> EntryTexts() const;
  void SetTicked(int index, bool ticked);
  // The camera number chosen by the last OK.
  int ChosenCamera() const { return chosen_; }

  QLabel* LabelSelectCamera = nullptr;
  QListWidget* CheckListBoxCameras = nullptr;
  QPushButton* BitBtn1 = nullptr;

  // Tests answer the modal window here instead of a user (tick, then BitBtn1Click).
  static std::function<void(TFormSelectCamera&)> ModalResponder;

 private:
  int chosen_ = 1;
};

extern TFormSelectCamera* FormSelectCamera;
