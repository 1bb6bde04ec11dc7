// TFormApplicationInfo (global FormApplicationInfo): the information window with
// the camera's version memo, the build stamp and run count, the operating
// system and processor text, and the program log (Memo1). Its controls belong
// to the main thread; other threads hand their lines over with LogLine.
#pragma once

#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class TMemo;

// The text of "Info.txt": four memos, each followed by an empty line and a
// separator of 29 '-', after a first separator; lines end in CR LF.
std::string BuildInfoText(const std::vector<std::string>& cameraInfo,
                          const std::vector<std::string>& runCount,
                          const std::vector<std::string>& operatingSystem,
                          const std::vector<std::string>& log);

// A line of the gain listing: the label and the value in fixed notation with
// three decimals after rounding to five digits ("Red    = 123.460").
std::string GainLogLine(std::string_view label, double value);

class TFormApplicationInfo : public QWidget {
 public:
  explicit TFormApplicationInfo(QWidget* parent = nullptr);

  void FormCreate();
  void BitBtnClrMemoClick();
  // Offers the save dialog and writes the four texts; false when nothing was
  // written (cancelled, or the file could not be written, which is reported).
  bool BitBtnSaveClick();
  void BitBtnScrutinizeParamsClick();
  // Writes the four texts to a file; false when it cannot be written.
  bool SaveInfoText(const std::string& fileName) const;

  TMemo* MemoCameraInfo = nullptr;
  TMemo* MemoRunCnt = nullptr;
  TMemo* MemoOperatingSystem = nullptr;
  TMemo* Memo1 = nullptr;  // the program log
  QPushButton* BitBtnClrMemo = nullptr;
  QPushButton* BitBtnSave = nullptr;
  QPushButton* BitBtnScrutinizeParams = nullptr;
  QFrame* PanelPreviewTask = nullptr;
  QFrame* PanelGotImage = nullptr;
  QLabel* LabelDisplayFrameRate = nullptr;
  QLabel* LabelFrameRate = nullptr;
};

extern TFormApplicationInfo* FormApplicationInfo;

// The heartbeat panels (PanelGotImage, PanelPreviewTask): yellow or the button
// face. A null panel reads as the button face and is left alone.
bool HeartbeatYellow(const QWidget* panel);
void SetHeartbeatYellow(QWidget* panel, bool yellow);

// Appends a line to the program log. On the main thread at once; from any other
// thread the line is handed to the main thread (lines of one thread keep their order).
void LogLine(std::string_view line);
