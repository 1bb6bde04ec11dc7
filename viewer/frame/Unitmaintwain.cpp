// TFormMain: the viewer's side of the TWAIN hand-over: the 250 ms mailbox
// poll, the commands of the data source, and enabling the data source by
// renaming its file.
#include <QAction>
#include <QKeySequence>
#include <QTimer>
#include <QToolButton>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/TwainMailbox.h"
#include "platform/vcl/Dialogs.h"
#include "platform/win/Paths.h"
#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"
#include "viewer/frame/Unitwmcopy.h"

namespace {

bool fileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::string TFormMain::TwainSourceFile(bool enabled) {
  return platform::win::windowsFolder() + (enabled ? "/twain_32/Quenfor/QuenforTwainDS.ds"
                                                   : "/twain_32/Quenfor/QuenforTwainDS.dstmp");
}

void TFormMain::BuildTwainItems() {
  TwainEnable1->setShortcut(QKeySequence("Ctrl+Alt+T"));
  QObject::connect(TwainEnable1, &QAction::triggered, [this] {
    TwainEnable1->setChecked(!TwainEnable1->isChecked());  // the handler toggles it
    TwainEnable1Click();
  });
}

// A switch of the data source's options: its tick, stored as the value.
void TFormMain::StoreTwainSwitch(QAction* item, const char* value) {
  item->setChecked(!item->isChecked());
  TFormRegistry::WriteInteger(value, item->isChecked() ? 1 : 0);
}

void TFormMain::TwainRunautomatic1Click() {
  StoreTwainSwitch(TwainRunautomatic1, "TwainAutoDS");
}

void TFormMain::TwainOpenandclosesilently1Click() {
  StoreTwainSwitch(TwainOpenandclosesilently1, "TwainOpenCloseSilentDS");
}

void TFormMain::TwainRunminimized1Click() {
  StoreTwainSwitch(TwainRunminimized1, "TwainWinMode");
}

void TFormMain::Swapfile1Click() {
  StoreTwainSwitch(Swapfile1, "TwainTx");
}

bool TFormMain::TwainSourceInstalled() {
  const std::string enabled = TwainSourceFile(true);
  const std::string disabled = TwainSourceFile(false);
  if (fileExists(enabled) && fileExists(disabled)) std::remove(disabled.c_str());
  return fileExists(enabled);
}

void TFormMain::SetTwainSourceEnabled(bool enable) {
  const std::string enabled = TwainSourceFile(true);
  const std::string disabled = TwainSourceFile(false);
  if (fileExists(enabled) && !enable)
    std::rename(enabled.c_str(), disabled.c_str());
  else if (fileExists(disabled) && enable)
    std::rename(disabled.c_str(), enabled.c_str());
  TFormRegistry::WriteInteger("TWAINaware", TwainEnable1->isChecked() ? 1 : 0);
  if (TwainEnable1->isChecked())
    TimerTWAIN->start();
  else
    TimerTWAIN->stop();
  TFormRegistry::WriteInteger("TwainCloseDS", 0);
}

void TFormMain::TwainEnable1Click() {
  TwainEnable1->setChecked(!TwainEnable1->isChecked());
  const std::string enabled = TwainSourceFile(true);
  const std::string disabled = TwainSourceFile(false);
  const unsigned flags = vcl::MB_TOPMOST | vcl::MB_ICONINFORMATION;
  if (fileExists(enabled) && fileExists(disabled)) {
    vcl::MessageBox("Cleaning up TWAIN directory...", vcl::kViewerCaption, flags);
    std::remove(disabled.c_str());
  }
  const bool neither = !fileExists(enabled) && !fileExists(disabled);
  if (neither)
    vcl::MessageBox("TWAIN Data Source was not found!\nSearched in " +
                        platform::win::windowsFolder() + "/twain'_32",
                    vcl::kViewerCaption, flags);
  const bool installed = TwainSourceInstalled();
  SetTwainSourceEnabled(!installed);
  // Changed: a move that failed is said, and the check follows the file.
  const bool nowEnabled = fileExists(enabled);
  if (!neither && nowEnabled == installed) {
    TwainEnable1->setChecked(installed);
    vcl::MessageBox(std::string("TWAIN Data Source could not be ") +
                        (installed ? "disabled" : "enabled") + ": " + std::strerror(errno),
                    vcl::kViewerCaption, vcl::MB_TOPMOST | vcl::MB_ICONWARNING);
  } else {
    TwainEnable1->setChecked(!installed);
    vcl::MessageBox(std::string("TWAIN Data Source is now ") + (installed ? "DISABLED" : "ENABLED"),
                    vcl::kViewerCaption, flags);
  }
  TFormRegistry::WriteInteger("TWAINaware", TwainEnable1->isChecked() ? 1 : 0);
  if (TwainEnable1->isChecked())
    TimerTWAIN->start();
  else
    TimerTWAIN->stop();
  TFormRegistry::WriteInteger("TwainCloseDS", 0);
}

bool TFormMain::TakeTwainRequest() {
  // In one step, so that a request the source writes meanwhile is not lost.
  return TFormRegistry::ReplaceInteger("TwainAcquire", MailboxValue(TwainAcquireState::Requested),
                                       MailboxValue(TwainAcquireState::Capturing));
}

void TFormMain::AnswerTwainPresence() {
  if (TFormRegistry::ReadIntegerDef("TwainDsReady", 0) == 0)
    TFormRegistry::WriteInteger("TwainDsReady", 1);
}

void TFormMain::TimerTWAINTimer() {
  // 1. The live button blinks while the live image runs.
  if (PreviewOn1->isChecked()) {
    if (TwainBlinkCount++ % 3 == 0)
      ToolButtonLivePreview->setChecked(!ToolButtonLivePreview->isChecked());
  }
  // 2. A close request: the frame gets its icons back, the geometry is kept,
  // and the viewer ends. Changed: nothing else of the tick runs then.
  if (TFormRegistry::ReadIntegerDef("TwainCloseDS", 0) != 0) {
    const Qt::WindowFlags icons =
        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint;
    if ((windowFlags() & icons) != icons) setWindowFlags(windowFlags() | icons);
    TFormRegistry::WriteInteger("ApplicationFormWidth", width());
    TFormRegistry::WriteInteger("ApplicationFormHeight", height());
    TFormRegistry::WriteInteger("ApplicationFormTop", y());
    TFormRegistry::WriteInteger("ApplicationFormLeft", x());
    TimerTWAIN->stop();
    ShutDown(true);
    return;
  }
  // 3. Presence.
  AnswerTwainPresence();
  // 4. A capture request. Changed: it is taken only while the grab command
  // can run (not during a format change) and no capture is under way, so that
  // the capture answering it starts after it; until then it waits.
  if (GrabHiResImage1->isEnabled() && !HighResBuildActive.load() && TakeTwainRequest())
    GrabHiResImage1->trigger();
  // 5. Commands, every bit in the order 1, 2, 4, 8.
  const int command = TFormRegistry::ReadIntegerDef("TwainCommandToApp", 0);
  if (command != 0) {
    TFormRegistry::WriteInteger("TwainCommandToApp", 0);
    if (HasCommand(command, TwainCommand::HigherResolution)) Higherresulution1->trigger();
    if (HasCommand(command, TwainCommand::LowerResolution)) Lowerresolution1->trigger();
    if (HasCommand(command, TwainCommand::ShowViewer)) {
      if (!(windowFlags() & Qt::WindowStaysOnTopHint)) {
        const QRect frame = geometry();
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        setGeometry(frame);
      }
      showNormal();
      raise();
      activateWindow();
    }
    if (HasCommand(command, TwainCommand::MinimizeViewer)) showMinimized();
  }
}
