/*
 * Builds the information window and gathers its four memos into one text that can be saved to a
 * file. The constructor creates the controls and ends in FormCreate, which sets the caption and
 * decides whether the gains button shows. Clearing, saving and listing camera gains run from the
 * buttons. LogLine adds to the log memo through the global FormApplicationInfo, directly on the
 * main thread and by a queued call from other threads.
 */
#include "viewer/frame/Unitapplicationinfo.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <span>

#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "viewer/camera/Camerasettings.h"
#include "viewer/camera/Unitwrapbrcam.h"
#include "viewer/frame/Laterforms.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/ViewerMenus.h"

TFormApplicationInfo* FormApplicationInfo = nullptr;

namespace {

TMemo* NewMemo(QWidget* parent, const char* name) {
  auto* memo = new TMemo(parent);
  memo->setObjectName(name);
  return memo;
}

}  // namespace

bool HeartbeatYellow(const QWidget* panel) {
  // The colour is read back from a property on the widget, so no separate flag has to be kept in
  // step with the panel.
  return panel && panel->property("heartbeat").toBool();
}

void SetHeartbeatYellow(QWidget* panel, bool yellow) {
  if (!panel) return;
  // The property carries the state and the style sheet the look; both change here together, since
  // HeartbeatYellow reads only the property.
  panel->setProperty("heartbeat", yellow);
  panel->setStyleSheet(yellow ? QStringLiteral("background-color: yellow;") : QString());
}

std::string BuildInfoText(const std::vector<std::string>& cameraInfo,
                          const std::vector<std::string>& runCount,
                          const std::vector<std::string>& operatingSystem,
                          const std::vector<std::string>& log) {
  const std::string separator(29, '-');
  std::string text = separator + "\r\n";
  // The order of this list is the order in the file. Four empty memos still give five separators:
  // 31 characters first, then 33 for each memo, 163 in total.
  for (const auto* memo : {&cameraInfo, &runCount, &operatingSystem, &log}) {
    for (const std::string& line : *memo) text += line + "\r\n";
    text += "\r\n" + separator + "\r\n";
  }
  return text;
}

TFormApplicationInfo::TFormApplicationInfo(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormApplicationInfo");
  setWindowTitle("Application Info");
  resize(332, 591);

  MemoCameraInfo = NewMemo(this, "MemoCameraInfo");
  // Only the camera memo gets this background; the copy of its palette leaves the other memos as
  // they are.
  QPalette tip = MemoCameraInfo->palette();
  tip.setColor(QPalette::Base, QColor(255, 255, 225));
  MemoCameraInfo->setPalette(tip);
  MemoRunCnt = NewMemo(this, "MemoRunCnt");
  MemoOperatingSystem = NewMemo(this, "MemoOperatingSystem");
  Memo1 = NewMemo(this, "Memo1");
  Memo1->setToolTip("Double Click to Clear...");
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // A double click in the log does the same as the Clear button.
  Memo1->OnDblClick = [this] { BitBtnClrMemoClick(); };

  BitBtnClrMemo = new QPushButton("Clear", this);
  BitBtnClrMemo->setObjectName("BitBtnClrMemo");
  BitBtnSave = new QPushButton("Save", this);
  BitBtnSave->setObjectName("BitBtnSave");
  BitBtnScrutinizeParams = new QPushButton("Gains", this);
  BitBtnScrutinizeParams->setObjectName("BitBtnScrutinizeParams");
  // Hidden until FormCreate has checked the access level.
  BitBtnScrutinizeParams->hide();
  QObject::connect(BitBtnClrMemo, &QPushButton::clicked, [this] { BitBtnClrMemoClick(); });
  QObject::connect(BitBtnSave, &QPushButton::clicked, [this] { BitBtnSaveClick(); });
  QObject::connect(BitBtnScrutinizeParams, &QPushButton::clicked,
                   [this] { BitBtnScrutinizeParamsClick(); });

  // The panels fill their own background; SetHeartbeatYellow later colours them through a style
  // sheet.
  auto panel = [this](const char* name) {
    auto* frame = new QFrame(this);
    frame->setObjectName(name);
    frame->setFixedSize(9, 9);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setAutoFillBackground(true);
    return frame;
  };
  PanelPreviewTask = panel("PanelPreviewTask");
  PanelGotImage = panel("PanelGotImage");
  // The two frame-rate labels are hidden and stay out of the grid below.
  LabelDisplayFrameRate = new QLabel(this);
  LabelDisplayFrameRate->setObjectName("LabelDisplayFrameRate");
  LabelDisplayFrameRate->hide();
  LabelFrameRate = new QLabel(this);
  LabelFrameRate->setObjectName("LabelFrameRate");
  LabelFrameRate->hide();

  auto* layout = new QGridLayout(this);
  layout->addWidget(MemoCameraInfo, 0, 0, 1, 4);
  layout->addWidget(MemoRunCnt, 1, 0, 1, 4);
  layout->addWidget(MemoOperatingSystem, 2, 0, 1, 4);
  layout->addWidget(Memo1, 3, 0, 1, 4);
  layout->addWidget(BitBtnClrMemo, 4, 0);
  layout->addWidget(BitBtnSave, 4, 1);
  layout->addWidget(BitBtnScrutinizeParams, 4, 2);
  auto* beats = new QHBoxLayout;
  beats->addWidget(PanelPreviewTask);
  beats->addWidget(PanelGotImage);
  layout->addLayout(beats, 4, 3, Qt::AlignRight);
  layout->setRowStretch(0, 2);
  layout->setRowStretch(1, 1);
  layout->setRowStretch(2, 1);
  layout->setRowStretch(3, 6);

  FormCreate();
}

void TFormApplicationInfo::FormCreate() {
  // Puts the viewer's caption in front of the title the constructor set, so it has to run after
  // that, and once: a second call would add the caption again.
  setWindowTitle(QString(vcl::kViewerCaption) + windowTitle());
  LabelDisplayFrameRate->clear();
  LabelFrameRate->clear();
  // The level is read at this moment only; a later change of access does not show or hide the
  // button by itself.
  BitBtnScrutinizeParams->setVisible(TFormLockApp::GetAccessLevel() == EngineeringCode);
}

void TFormApplicationInfo::BitBtnClrMemoClick() {
  Memo1->Clear();
}

bool TFormApplicationInfo::SaveInfoText(const std::string& fileName) const {
  const std::string text = BuildInfoText(MemoCameraInfo->Lines(), MemoRunCnt->Lines(),
                                         MemoOperatingSystem->Lines(), Memo1->Lines());
  // The text is passed as raw bytes with its length, so the CR LF pairs built above are handed
  // over unchanged.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return platform::win::writeFileAtomic(fileName, std::span(bytes, text.size())) == ERROR_SUCCESS;
}

bool TFormApplicationInfo::BitBtnSaveClick() {
  vcl::FileDialog dialog;
  dialog.owner = this;
  dialog.kind = vcl::FileDialog::Kind::Save;
  dialog.fileName = "Info.txt";
  dialog.filter = "Notepad (*.txt)|*.TXT";
  dialog.filterIndex = 1;
  // Cancelling gives false without a message; a failed write also gives false but is reported
  // below.
  if (!dialog.Execute()) return false;
  if (SaveInfoText(dialog.fileName)) return true;
  vcl::MessageBox("Could not write " + dialog.fileName, vcl::kViewerCaption,
                  vcl::MB_TOPMOST | vcl::MB_ICONERROR);
  return false;
}

std::string GainLogLine(std::string_view label, double value) {
  // The label is used as it comes, so the caller supplies the equals sign and blanks.
  return std::string(label) + FloatToFixedPrecisionText(value, 5, 3);
}

void TFormApplicationInfo::BitBtnScrutinizeParamsClick() {
  // The memos are emptied before the camera is checked, so without an open camera the window is
  // left blank, log included.
  MemoCameraInfo->Clear();
  MemoRunCnt->Clear();
  MemoOperatingSystem->Clear();
  Memo1->Clear();
  if (!WrapBrcam || CurrentCameraHandle == 0) return;
  // The labels are padded to nine characters so that the values start at the same position.
  const struct {
    ULONG property;
    const char* label;
  } gains[] = {{camprop::RedGain, "Red    = "},
               {camprop::Green1Gain, "Green1 = "},
               {camprop::Green2Gain, "Green2 = "},
               {camprop::BlueGain, "Blue   = "},
               {camprop::Gain, "Gain   = "}};
  for (const auto& gain : gains) {
    float value = 0;
    LONG flags = 0;
    // A gain the camera does not deliver is left out of the list and the others are still read.
    if (!WrapBrcam->GetProperty(0, gain.property, &value, &flags)) continue;
    Memo1->Add(GainLogLine(gain.label, value));
  }
}

void LogLine(std::string_view line) {
  if (OnMainThread()) {
    // Without the window the line is dropped.
    if (FormApplicationInfo) FormApplicationInfo->Memo1->Add(line);
    return;
  }
  // The text is copied because the caller's view may no longer be valid when the queued call runs.
  // The window is tested inside that call, as it may come or go in the meantime.
  vcl::Queue([text = std::string(line)] {
    if (FormApplicationInfo) FormApplicationInfo->Memo1->Add(text);
  });
}
