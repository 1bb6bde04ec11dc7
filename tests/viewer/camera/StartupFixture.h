// The viewer started against the simulated cameras of $QUENFOR_SIM, through the
// real camera library and device library.
#pragma once

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <algorithm>

#include "platform/brcamapi/Journal.h"
#include "platform/brcamapi/SimControl.h"
#include "platform/camsim/Simulator.h"
#include "tests/viewer/camera/ViewerFixture.h"
#include "viewer/frame/Memo.h"
#include "viewer/frame/Statusbar.h"
#include "viewer/frame/Unitapplicationinfo.h"
#include "viewer/frame/Unitbanner4.h"
#include "viewer/frame/Unitselectcamera.h"

class StartupFixture : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    TFormSelectCamera::ModalResponder = nullptr;
  }
  void TearDown() override {
    TFormSelectCamera::ModalResponder = nullptr;
    ViewerFixture::TearDown();
    platform::brcamapi::resetSimulator();
  }

  // Attaches the simulated cameras (see platform/camsim/Simulator.h).
  void Cameras(const char* sim) {
    setenv("QUENFOR_SIM", sim, 1);
    platform::brcamapi::resetSimulator();
  }

  // The start-up timer's pass, then the splash ticks until it stops.
  void Start(std::vector<std::string> args = {"quenfor-viewer"}) {
    CreateForms(std::move(args));
    FormMain->TimerWhenEverythingRunsTimer();
    RunSplash();
  }
  // The real timer may have ticked already while the start-up ran (a loaded
  // machine): the ticks go on from where it is.
  void RunSplash() {
    if (!FormBanner4->Timer1->isActive()) return;
    FormBanner4->Timer1->stop();
    while (BannerProgress < 100) FormBanner4->Timer1Timer();
  }
  // Ends the run as the program's end does (camera, threads, windows), keeping the settings.
  void EndRun() {
    DestroyViewerForms();
    ResetViewerModuleState();
    vcl::ClearRecordedMessages();
  }

  static std::vector<std::string> Log() { return FormApplicationInfo->Memo1->Lines(); }
  static bool LogHas(const std::string& line) {
    const auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  static std::string Caption() { return FormMain->windowTitle().toStdString(); }
  static std::string CameraPanel() { return FormMain->StatusBar->PanelText(6); }
  static ULONG CameraSerialNumberOf() {
    QvcamVersionInfo info;
    return WrapBrcam->QueryVersion(0, &info) ? info.serialNumber : 0;
  }
};
